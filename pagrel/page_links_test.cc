#include "pagrel/page_links.h"

#include <gtest/gtest.h>

namespace pagrel {
namespace {

TEST(PageLinks, Placeholder) {}

}  // namespace
}  // namespace pagrel

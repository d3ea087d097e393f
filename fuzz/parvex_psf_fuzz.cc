// Fuzz target: any bytes as a PSF. The reader either refuses them with a reason, or gives a
// structure whose every term names atoms it holds; the report of such a structure, with every
// key or none held, names each term once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "parvex/check.h"
#include "parvex/psf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  parvex::Psf psf;
  parvex::PsfError error;
  if (!parvex::parse_psf(text, &psf, &error)) {
    if (error.message.empty() || error.line < 1) std::abort();
    return 0;
  }
  std::size_t terms = 0;
  for (int kind = 0; kind < parvex::kTermKindCount; ++kind) {
    const parvex::PsfTerms& t = psf.terms[kind];
    if (t.atoms.size() != t.size() * parvex::kTermKinds[kind].atoms) std::abort();
    for (std::uint32_t atom : t.atoms) {
      if (atom == 0 || atom > psf.atoms.size()) std::abort();
    }
    terms += t.size();
  }
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  const auto none = [](parvex::TermKind, parvex::TypeList) { return false; };
  const auto all = [](parvex::TermKind, parvex::TypeList) { return true; };
  if (parvex::report_missing("fuzz.psf", psf, none, sink) != terms) std::abort();
  if (parvex::report_missing("fuzz.psf", psf, all, sink) != 0) std::abort();
  return 0;
}

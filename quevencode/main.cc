// quevencode: encodes files as line-oriented block text streams on standard output, or with -d
// decodes such a stream back into a file in the current directory.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/file.h"
#include "common/maker.h"
#include "quevencode/block_format.h"
#include "quevencode/decoder.h"
#include "quevencode/encoder.h"

namespace {

void print_banner() {
  std::fprintf(stderr, "\nQuevEncode 1.0\n%s\n", common::kCopyrightLine);
  std::fputs(
      "\nUsage: quevencode -b[SIZE] -l[LINE_LEN] -df INPUT ...\n\n"
      " b -> block size (bytes)\n"
      " d -> decode the file(s)\n"
      " f -> flow control\n"
      " l -> line length for encoding\n\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  common::prepare_process();
  if (argc < 2) {
    print_banner();
    return 0;
  }
  quevencode::Settings settings;
  bool decode = false;
  bool flow_control = false;
  int option;
  while ((option = getopt(argc, argv, "b:dfl:")) != -1) {
    switch (option) {
      case 'b': {
        long value = std::strtol(optarg, nullptr, 10);
        if (value < 3) {
          quevencode::report_error(quevencode::kBlockSizeTooSmall);
          return 1;
        }
        // Block lengths travel as unsigned 32-bit numbers; a larger block could not be announced.
        if (static_cast<unsigned long>(value) > UINT32_MAX) {
          quevencode::report_error(quevencode::kBlockSizeTooSmall);
          return 1;
        }
        settings.block_size = static_cast<std::uint32_t>(value);
        break;
      }
      case 'l': {
        long value = std::strtol(optarg, nullptr, 10);
        if (value < 1) {
          quevencode::report_error(quevencode::kInvalidLineLength);
          return 1;
        }
        settings.line_length = static_cast<std::size_t>(value);
        break;
      }
      case 'd':
        decode = true;
        break;
      case 'f':
        flow_control = true;
        break;
      default:
        quevencode::report_error(quevencode::kUnknownOption, static_cast<unsigned char>(optopt));
        return 1;
    }
  }

  if (decode) {
    return quevencode::decode_stream(optind < argc ? argv[optind] : nullptr) ? 0 : 1;
  }

  quevencode::Encoder encoder;
  encoder.settings = settings;
  if (!quevencode::allocate_buffers(encoder)) {
    quevencode::report_error(quevencode::kOutOfMemory);
    return 1;
  }
  // Large writes: the stream is written in lines of a few dozen characters.
  static char output_buffer[128 * 1024];
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  bool ok = true;
  for (int i = optind; i < argc; ++i) {
    if (!quevencode::encode_file(encoder, stdout, argv[i], flow_control)) ok = false;
  }
  if (!quevencode::close_output(encoder, stdout)) ok = false;
  return ok ? 0 : 1;
}

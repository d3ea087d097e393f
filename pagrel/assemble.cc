#include "pagrel/assemble.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/file.h"
#include "common/maker.h"
#include "pagrel/html_filter.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

namespace {

constexpr char kUsage[] =
    "\nUsage: pagrel -f[FILE_LIST] -h[HEADER_FILE] -o[OUTPUT_FILE]\n"
    "               -t[TITLE] -s INPUT ...\n"
    "\n"
    " f -> input file list\n"
    " h -> header file\n"
    " o -> output file name\n"
    " s -> strip LF and CR\n"
    " t -> document title\n"
    "\n";

struct Settings {
  const char* list_name = nullptr;
  const char* header_name = nullptr;
  const char* output_name = nullptr;
  bool strip = false;
  const char* title = "Document";
};

void write_banner() {
  std::fputs("\nPagrel 1.0\n", stderr);
  std::fputs(common::kCopyrightLine, stderr);
  std::fputs("\n", stderr);
  std::fputs(kUsage, stderr);
}

// Copies the header byte for byte, without its CR and LF bytes in strip mode.
void copy_header(std::FILE* header, std::FILE* out, bool strip) {
  std::array<char, 16 * 1024> block;
  while (std::size_t got = std::fread(block.data(), 1, block.size(), header)) {
    if (!strip) {
      std::fwrite(block.data(), 1, got, out);
      continue;
    }
    for (std::size_t i = 0; i < got; ++i) {
      if (block[i] != '\r' && block[i] != '\n') std::putc(block[i], out);
    }
  }
}

const char* link_base_message(LinkBaseStatus status) {
  switch (status) {
    case LinkBaseStatus::kWorkingDirUnavailable:
      return "Unable to read the working directory\n";
    case LinkBaseStatus::kWorkingDirTooLong:
      return "The working directory name is too long\n";
    case LinkBaseStatus::kOutputDirTooLong:
      return "The output directory name is too long\n";
    case LinkBaseStatus::kOk:
      break;
  }
  return "";
}

// Turns every backslash of a list entry into a slash.
void backslashes_to_slashes(char* name) {
  for (char* c = name; *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
}

// The file that an existing -o output names, which no input, header or list may be: the run
// would read what it is replacing. Terminals and other character devices such as /dev/null
// read and write independently and are no clash.
struct OutputIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;

  bool is(const struct stat& st) const {
    return exists && st.st_dev == device && st.st_ino == inode;
  }
  bool is_file(const char* name) const {
    struct stat st;
    return exists && stat(name, &st) == 0 && is(st);
  }
};

OutputIdentity output_identity(const char* output_name) {
  OutputIdentity id;
  struct stat st;
  if (output_name != nullptr && stat(output_name, &st) == 0 && !S_ISCHR(st.st_mode)) {
    id = {true, st.st_dev, st.st_ino};
  }
  return id;
}

void report_input_clash(const char* name) {
  std::fprintf(stderr, "The output file is also the input \"%s\"\n", name);
}

// Refuses, with a message, a run whose output is its header, its list or one of its inputs,
// before anything is written. The names of a list that can be rewound are read ahead here; those
// of one that cannot (a pipe) are checked as the run reads them.
bool output_clashes(const OutputIdentity& output, const Settings& settings, std::FILE* list,
                    char* const* operands, int operand_count) {
  if (!output.exists) return false;
  if (settings.header_name != nullptr && output.is_file(settings.header_name)) {
    std::fputs("The output file is also the header file\n", stderr);
    return true;
  }
  struct stat st;
  if (list != nullptr && fstat(fileno(list), &st) == 0 && output.is(st)) {
    std::fputs("The output file is also the input file list\n", stderr);
    return true;
  }
  for (int i = 0; i < operand_count; ++i) {
    if (output.is_file(operands[i])) {
      report_input_clash(operands[i]);
      return true;
    }
  }
  if (list == nullptr || std::fseek(list, 0, SEEK_CUR) != 0) return false;
  std::array<char, kListLineSize> line;
  bool clash = false;
  for (ListLine got; !clash && (got = read_list_line(list, line)) != ListLine::kEnd;) {
    if (got != ListLine::kName || line[0] == '\0') continue;
    backslashes_to_slashes(line.data());
    if (output.is_file(line.data())) {
      report_input_clash(line.data());
      clash = true;
    }
  }
  std::rewind(list);
  return clash;
}

// Opens a C stream on a copy of the replace's descriptor, so that closing the stream leaves the
// replace to be committed or discarded.
common::File stream_for(const common::ReplaceFile& file) {
  common::UniqueFd copy(dup(file.fd()));
  if (!copy.is_open()) return nullptr;
  common::File stream(fdopen(copy.get(), "wb"));
  if (stream) copy.release();
  return stream;
}

}  // namespace

ListLine read_list_line(std::FILE* list, std::array<char, kListLineSize>& line) {
  std::size_t len = 0;
  bool any = false;
  bool too_long = false;
  for (int c; (c = std::getc(list)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      int next = std::getc(list);
      if (next == '\n' || next == EOF) break;
      std::ungetc(next, list);
    }
    if (len + 1 < line.size()) {
      line[len++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  line[len] = '\0';
  if (!any) return ListLine::kEnd;
  return too_long ? ListLine::kTooLong : ListLine::kName;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    write_banner();
    return 0;
  }

  Settings settings;
  for (int option; (option = getopt(argc, argv, "f:h:o:st:")) != -1;) {
    switch (option) {
      case 'f':
        settings.list_name = optarg;
        break;
      case 'h':
        settings.header_name = optarg;
        break;
      case 'o':
        settings.output_name = optarg;
        break;
      case 's':
        settings.strip = true;
        break;
      case 't':
        settings.title = optarg;
        break;
      case '?':
        std::fprintf(stderr, "Unknown option %c\n", optopt);
        return 1;
      default:
        break;
    }
  }

  common::File list;
  if (settings.list_name != nullptr) {
    list.reset(std::fopen(settings.list_name, "r"));
    if (!list) {
      std::fputs("Unable to open the input file list\n", stderr);
      return 1;
    }
  } else if (optind >= argc) {
    std::fputs("Missing files to concatenate\n", stderr);
    return 1;
  }

  OutputIdentity output = output_identity(settings.output_name);
  if (output_clashes(output, settings, list.get(), argv + optind, argc - optind)) return 1;

  // The document goes to a temporary file beside the output and replaces it only when complete:
  // a run that fails leaves an existing output as it was, and no temporary file behind.
  common::ReplaceFile output_file;
  common::File output_stream;
  std::FILE* out = stdout;
  if (settings.output_name != nullptr) {
    if (output_file.open(settings.output_name)) output_stream = stream_for(output_file);
    if (!output_stream) {
      std::fputs("Unable to open the output file\n", stderr);
      return 1;
    }
    out = output_stream.get();
  }

  // Without a sound link base no link could be rewritten correctly: stop before writing.
  LinkBaseStatus base = init_link_base(settings.output_name);
  if (base != LinkBaseStatus::kOk) {
    std::fputs(link_base_message(base), stderr);
    return 1;
  }

  if (settings.header_name != nullptr) {
    common::File header(std::fopen(settings.header_name, "rb"));
    if (!header) {
      std::fputs("Unable to open the header file\n", stderr);
      return 1;
    }
    copy_header(header.get(), out, settings.strip);
    // A header that cannot be read (a directory, a failing device) is handled as one that
    // cannot be opened: a document without its head is no document.
    if (std::ferror(header.get())) {
      std::fputs("Unable to read the header file\n", stderr);
      return 1;
    }
  } else if (settings.strip) {
    std::fprintf(out, "<html><head><title>%s</title></head><body>", settings.title);
  } else {
    std::fprintf(out, "<html>\n<head>\n<title>%s</title>\n</head>\n<body>\n", settings.title);
  }

  // A missing input does not stop the run, but the run then ends with status 1.
  bool all_done = true;
  auto process = [&](const char* name) {
    if (settings.output_name != nullptr) std::printf("Processing \"%s\" ...\n", name);
    if (filter_html_file(out, name, settings.strip) == 0) all_done = false;
  };

  if (list) {
    std::array<char, kListLineSize> line;
    for (ListLine got; (got = read_list_line(list.get(), line)) != ListLine::kEnd;) {
      if (got == ListLine::kTooLong) {
        std::fputs("Name too long in the input file list, skipped\n", stderr);
        all_done = false;
        continue;
      }
      if (line[0] == '\0') continue;
      backslashes_to_slashes(line.data());
      // Names of a list that could not be read ahead are checked here.
      if (output.is_file(line.data())) {
        report_input_clash(line.data());
        return 1;
      }
      process(line.data());
    }
    if (std::ferror(list.get())) {
      std::fputs("Unable to read the input file list\n", stderr);
      all_done = false;
    }
  }
  for (int i = optind; i < argc; ++i) process(argv[i]);

  std::fputs(settings.strip ? "</body></html>" : "</body>\n</html>\n", out);
  list.reset();

  // A document that could not be written in full is a failure, not "Done", and a truncated
  // output file is not left behind to pass for a complete one.
  bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (output_stream) {
    written = std::fclose(output_stream.release()) == 0 && written;
    written = written && output_file.commit();
  }
  if (!written) {
    std::fputs("Unable to write the output\n", stderr);
    return 1;
  }
  if (settings.output_name != nullptr) std::puts("Done\n");
  return all_done ? 0 : 1;
}

}  // namespace pagrel

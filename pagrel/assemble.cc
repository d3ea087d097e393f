#include "pagrel/assemble.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/maker.h"
#include "pagrel/head_pass.h"
#include "pagrel/html_filter.h"
#include "pagrel/page_links.h"
#include "pagrel/path_algebra.h"

namespace pagrel {

namespace {

using common::Streams;

// The version shown in the banner and by --version.
constexpr char kProgramVersion[] = "1.0";

// Shown on standard error when the command line is empty.
void write_banner(std::FILE* err) {
  std::fprintf(err,
               "\nPagrel %s\n%s\n"
               "\nUsage: pagrel -f[FILE_LIST] -h[HEADER_FILE] -o[OUTPUT_FILE]\n"
               "               -t[TITLE] -s INPUT ...\n"
               "\n"
               " f -> input file list\n"
               " h -> header file\n"
               " o -> output file name\n"
               " s -> strip LF and CR\n"
               " t -> document title\n\n",
               kProgramVersion, common::kCopyrightLine);
}

constexpr common::HelpText kHelp = {
    "Usage: pagrel [OPTION]... [INPUT]...\n"
    "Join HTML files into one document: a head, the content of every input without\n"
    "its own html, body and anchor tags and head section, then the closing tags.\n"
    "The inputs named in FILE_LIST come first, then each INPUT. Every relative link\n"
    "of a kept tag (src, href, srcset, poster, CSS url() and the like) is rewritten\n"
    "to name the same file from the output's directory.\n",
    "  -c, --check-links\n"
    "                  report on standard error each rewritten link whose target\n"
    "                  file does not exist (status 1; the document is still whole)\n"
    "  -f FILE_LIST    read input names from FILE_LIST, one per line; with -, from\n"
    "                  standard input\n"
    "  -h HEADER_FILE  copy HEADER_FILE as the head of the document\n"
    "  -k, --keep-links\n"
    "                  keep the anchors: a link to one of the inputs becomes a link\n"
    "                  to its place in the document (each input begins with an id\n"
    "                  made from its name; a clashing id of a later input gets that\n"
    "                  as a prefix); with -c, fragments into the inputs are checked\n"
    "      --keep-styles\n"
    "                  without -h: put the stylesheets that the inputs' heads link\n"
    "                  or hold into the generated head, once each, with the\n"
    "                  inputs' character set and DOCTYPE\n"
    "  -o OUTPUT_FILE  write the document to OUTPUT_FILE (replaced only when it is\n"
    "                  complete) and show each input as it is processed; without\n"
    "                  -o the document goes to standard output\n"
    "  -s              leave out every CR and LF byte\n"
    "  -t TITLE        the title of the generated head (default: Document)\n"
    "      --toc       with -k: after the head, a list of the inputs, each its title\n"
    "                  (or first h1, or name) linked to its start\n",
    "An input that cannot be read is reported and skipped; the status is then 1.\n",
};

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

OutputIdentity output_identity(const char* file_name) {
  OutputIdentity id;
  struct stat st;
  if (stat(file_name, &st) == 0 && !S_ISCHR(st.st_mode)) id = {true, st.st_dev, st.st_ino};
  return id;
}

// Where the document goes: the one description of the output, made once from -o, that the rest
// of the run reads. An -o name that leads to the file open as standard output counts as no -o:
// the document is appended where a `>>` redirection put it, with links from the working
// directory. One that leads to standard error is written there, with links from the working
// directory too, and the progress lines still go to standard output.
struct Output {
  enum class To { kStandardOutput, kStandardError, kFile };
  To to = To::kStandardOutput;
  // With kFile, the -o name: the file replaced, whose directory links are rewritten from.
  const char* file_name = nullptr;
  // The -o file as it exists, which no header, list or input may be.
  OutputIdentity identity;
  // -o named other than standard output: each input is shown on standard output, then "Done".
  bool shows_progress = false;
};

Output describe_output(const char* output_name) {
  Output output;
  if (output_name == nullptr) return output;
  switch (common::standard_descriptor_named(output_name)) {
    case STDOUT_FILENO:
      return output;
    case STDERR_FILENO:
      output.to = Output::To::kStandardError;
      break;
    default:
      output.to = Output::To::kFile;
      output.file_name = output_name;
      output.identity = output_identity(output_name);
  }
  output.shows_progress = true;
  return output;
}

void report_input_clash(std::FILE* err, const char* name) {
  std::fprintf(err, "The output file is also the input \"%s\"\n", name);
}

void report_list_unreadable(std::FILE* err) {
  std::fputs("Unable to read the input file list\n", err);
}

// Reads the list ahead, when it can be rewound, for a name that is the output; `read_ahead` tells
// whether it could be. The list is then put back where it stood, which for standard input need
// not be its start. A list that cannot be read to its end is refused here too, before anything is
// written.
bool list_names_output(std::FILE* list, const OutputIdentity& output, std::FILE* err,
                       bool& read_ahead) {
  off_t start = ftello(list);
  read_ahead = start >= 0 && fseeko(list, start, SEEK_SET) == 0;
  if (!read_ahead) return false;
  std::array<char, kListLineSize> line;
  bool clash = false;
  for (ListLine got; !clash && (got = read_list_line(list, line)) != ListLine::kEnd;) {
    if (got != ListLine::kName || line[0] == '\0') continue;
    backslashes_to_slashes(line.data());
    clash = output.is_file(line.data());
    if (clash) report_input_clash(err, line.data());
  }
  if (!clash && std::ferror(list)) {
    report_list_unreadable(err);
    return true;
  }
  std::clearerr(list);
  if (fseeko(list, start, SEEK_SET) != 0) {
    report_list_unreadable(err);
    return true;
  }
  return clash;
}

// Refuses, with a message, a run whose output is its header, its list or one of its inputs,
// before anything is written. The names of a list that can be rewound are read ahead here and
// `list_checked` set; those of one that cannot (a pipe) are checked as the run reads them.
bool output_clashes(const OutputIdentity& output, const Options& options, std::FILE* list,
                    std::FILE* err, bool& list_checked) {
  list_checked = false;
  if (!output.exists) return false;
  if (options.header_name != nullptr && output.is_file(options.header_name)) {
    std::fputs("The output file is also the header file\n", err);
    return true;
  }
  struct stat st;
  if (list != nullptr && fstat(fileno(list), &st) == 0 && output.is(st)) {
    std::fputs("The output file is also the input file list\n", err);
    return true;
  }
  for (const char* input : options.inputs) {
    if (output.is_file(input)) {
      report_input_clash(err, input);
      return true;
    }
  }
  return list != nullptr && list_names_output(list, output, err, list_checked);
}

// Opens the list ("-" is standard input, which stays open), or checks that there are inputs
// without one. A list that is a directory can never be read: it is refused here.
bool open_list(const Options& options, const Streams& streams, common::File& owned,
               std::FILE*& list) {
  list = nullptr;
  if (options.list_name == nullptr) {
    if (!options.inputs.empty()) return true;
    std::fputs("Missing files to concatenate\n", streams.err);
    return false;
  }
  if (std::strcmp(options.list_name, "-") == 0) {
    list = streams.in;
  } else {
    owned.reset(std::fopen(options.list_name, "r"));
    list = owned.get();
  }
  if (list == nullptr) {
    std::fputs("Unable to open the input file list\n", streams.err);
    return false;
  }
  struct stat st;
  if (fstat(fileno(list), &st) == 0 && S_ISDIR(st.st_mode)) {
    report_list_unreadable(streams.err);
    return false;
  }
  return true;
}

// The stream the document goes to, as its Output says: standard output or error, or the -o file.
// The -o document is written to a temporary file beside the output and replaces it only when
// complete, so a run that fails leaves an existing output as it was and no temporary file behind.
struct Document {
  common::ReplaceFile file;
  common::File file_stream;  // a C stream on a copy of the file's descriptor
  std::FILE* stream = nullptr;
  // The -o stream's buffer: each input's bytes come in one piece, and a large buffer turns them
  // into few large writes.
  std::array<char, 128 * 1024> buffer;
};

// True when `name` is a symbolic link that the kernel refuses to follow (fs.protected_symlinks).
bool link_refused(const char* name) {
  struct stat st;
  return errno == EACCES && lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && stat(name, &st) != 0 &&
         errno == EACCES;
}

bool open_document(const Output& output, const Streams& streams, Document& document) {
  switch (output.to) {
    case Output::To::kStandardOutput:
      document.stream = streams.out;
      return true;
    case Output::To::kStandardError:
      document.stream = streams.err;
      return true;
    case Output::To::kFile:
      break;
  }
  if (document.file.open(output.file_name)) {
    common::UniqueFd copy(dup(document.file.fd()));
    if (copy.is_open()) document.file_stream.reset(common::open_write_stream(copy.get()));
    if (document.file_stream) copy.release();
  }
  if (!document.file_stream) {
    std::fputs(link_refused(output.file_name)
                   ? "The output file is a symbolic link that may not be followed\n"
                   : "Unable to open the output file\n",
               streams.err);
    return false;
  }
  document.stream = document.file_stream.get();
  std::setvbuf(document.stream, document.buffer.data(), _IOFBF, document.buffer.size());
  return true;
}

// Flushes the document and, for an -o output, puts it in place. A document that could not be
// written in full is a failure, and an existing output is then left as it was.
bool finish_document(Document& document, std::FILE* err) {
  bool written = std::fflush(document.stream) == 0 && !std::ferror(document.stream);
  if (document.file_stream) {
    written = std::fclose(document.file_stream.release()) == 0 && written;
    written = written && document.file.commit();
  }
  if (!written) std::fputs("Unable to write the output\n", err);
  return written;
}

// The head of the document: the -h file, or one generated with the title.
bool write_head(const Options& options, std::FILE* out, std::FILE* err) {
  if (options.header_name == nullptr) {
    std::fprintf(out,
                 options.strip ? "<html><head><title>%s</title></head><body>"
                               : "<html>\n<head>\n<title>%s</title>\n</head>\n<body>\n",
                 options.title);
    return true;
  }
  common::File header(std::fopen(options.header_name, "rb"));
  if (!header) {
    std::fputs("Unable to open the header file\n", err);
    return false;
  }
  copy_header(header.get(), out, options.strip);
  // A header that cannot be read (a directory, a failing device) is handled as one that cannot
  // be opened: a document without its head is no document.
  if (std::ferror(header.get())) {
    std::fputs("Unable to read the header file\n", err);
    return false;
  }
  return true;
}

// Copies a list that cannot be read twice (a pipe) into a temporary file, which `copy` then owns
// and `list` names. False, after its message, when the list cannot be read or copied.
bool rereadable_list(std::FILE*& list, common::File& copy, std::FILE* err) {
  if (ftello(list) >= 0) return true;
  copy.reset(std::tmpfile());
  if (!copy) {
    std::fputs("Unable to create a temporary file\n", err);
    return false;
  }
  std::array<char, 16 * 1024> block;
  while (std::size_t got = std::fread(block.data(), 1, block.size(), list)) {
    std::fwrite(block.data(), 1, got, copy.get());
  }
  if (std::ferror(list)) {
    report_list_unreadable(err);
    return false;
  }
  std::rewind(copy.get());
  list = copy.get();
  return true;
}

// --keep-styles without -h: the generated head, made from a first pass over the inputs' heads
// (the list's names, then the operands). The list is put back where it stood for the document.
// `missing` counts the kept stylesheets' missing links with -c.
bool write_head_from_inputs(const Options& options, std::FILE* list, std::FILE* out, std::FILE* err,
                            int* missing) {
  HeadPass pass(options.strip, err, options.check_links ? missing : nullptr);
  if (!pass.ready()) {
    std::fputs("Unable to create a temporary file\n", err);
    return false;
  }
  if (list != nullptr) {
    off_t start = ftello(list);
    std::array<char, kListLineSize> line;
    for (ListLine got; (got = read_list_line(list, line)) != ListLine::kEnd;) {
      if (got != ListLine::kName || line[0] == '\0') continue;
      backslashes_to_slashes(line.data());
      pass.read_input(line.data());
    }
    std::clearerr(list);
    if (fseeko(list, start, SEEK_SET) != 0) {
      report_list_unreadable(err);
      return false;
    }
  }
  for (const char* input : options.inputs) pass.read_input(input);
  pass.write_head(out, options.title);
  return true;
}

// What the inputs of a run share.
struct InputPass {
  const Options& options;
  const Streams& streams;
  std::FILE* document;
  const Output& output;
  bool list_checked;     // the list's names were compared with the output when read ahead
  bool all_done = true;  // false once an input could not be copied
  // With -k, the names are gathered here for the first pass instead of being processed.
  std::vector<std::string>* gathered = nullptr;
  struct stat document_stat {};
  bool document_stat_known = false;
};

void process_input(InputPass& pass, const char* name, PageLinks* links = nullptr) {
  if (pass.gathered != nullptr) {
    pass.gathered->emplace_back(name);
    return;
  }
  if (pass.output.shows_progress) std::fprintf(pass.streams.out, "Processing \"%s\" ...\n", name);
  int missing_links = 0;
  if (filter_html_file(pass.document, name, pass.options.strip, pass.streams.err,
                       pass.options.check_links ? &missing_links : nullptr,
                       pass.document_stat_known ? &pass.document_stat : nullptr, links) == 0 ||
      missing_links > 0) {
    pass.all_done = false;
  }
}

// Every name of the list, in order. False, after its message, when a name is the output (the
// names of a list that could not be read ahead are checked only here) or the list cannot be read
// to its end: the document would lack inputs that the list names.
bool process_list(InputPass& pass, std::FILE* list) {
  std::FILE* err = pass.streams.err;
  std::array<char, kListLineSize> line;
  for (ListLine got; (got = read_list_line(list, line)) != ListLine::kEnd;) {
    if (got == ListLine::kTooLong) {
      std::fputs("Name too long in the input file list, skipped\n", err);
      pass.all_done = false;
      continue;
    }
    // A name cut short at a NUL byte would open another file than the line names.
    if (got == ListLine::kNul) {
      std::fputs("File not found\n", err);
      pass.all_done = false;
      continue;
    }
    if (line[0] == '\0') continue;
    backslashes_to_slashes(line.data());
    if (!pass.list_checked && pass.output.identity.is_file(line.data())) {
      report_input_clash(err, line.data());
      return false;
    }
    process_input(pass, line.data());
  }
  if (std::ferror(list)) {
    report_list_unreadable(err);
    return false;
  }
  return true;
}

// With -k: every name, the list's first, gathered; the first pass over them; the table of
// contents with --toc; then each input in turn. False as process_list is.
bool process_joined(InputPass& pass, std::FILE* list) {
  std::vector<std::string> names;
  pass.gathered = &names;
  bool listed = list == nullptr || process_list(pass, list);
  pass.gathered = nullptr;
  if (!listed) return false;
  for (const char* input : pass.options.inputs) names.emplace_back(input);
  JoinedPages pages;
  for (const std::string& name : names) pages.add(name.c_str(), pass.options.strip);
  pages.assign_ids();
  if (pass.options.toc) pages.write_toc(pass.document, pass.options.strip);
  for (std::size_t k = 0; k < names.size(); ++k) {
    PageLinks links(pages, k);
    process_input(pass, names[k].c_str(), &links);
  }
  return true;
}

}  // namespace

ListLine read_list_line(std::FILE* list, std::array<char, kListLineSize>& line) {
  std::size_t len = 0;
  bool any = false;
  bool too_long = false;
  bool nul = false;
  for (int c; (c = getc_unlocked(list)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      int next = getc_unlocked(list);
      if (next == '\n' || next == EOF) break;
      std::ungetc(next, list);
    }
    if (c == '\0') nul = true;
    if (len + 1 < line.size()) {
      line[len++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  line[len] = '\0';
  if (!any) return ListLine::kEnd;
  if (too_long) return ListLine::kTooLong;
  return nul ? ListLine::kNul : ListLine::kName;
}

int run(const Options& options, const Streams& streams) {
  switch (options.action) {
    case Action::kBanner:
      write_banner(streams.err);
      return 0;
    case Action::kHelp:
      return common::print_help(streams, "pagrel", kHelp);
    case Action::kVersion:
      return common::print_version(streams, "pagrel", kProgramVersion);
    case Action::kAssemble:
      break;
  }
  std::FILE* err = streams.err;
  if (options.toc && !options.keep_links) {
    std::fputs("The table of contents (--toc) needs --keep-links\n", err);
    return 1;
  }
  common::File owned_list;
  common::File list_copy;  // a list from a pipe, copied to be read twice
  std::FILE* list = nullptr;
  if (!open_list(options, streams, owned_list, list)) return 1;

  const Output output = describe_output(options.output_name);
  bool list_checked = false;
  if (output_clashes(output.identity, options, list, err, list_checked)) return 1;
  Document document;
  if (!open_document(output, streams, document)) return 1;

  // Without a sound link base no link could be rewritten correctly: stop before writing.
  LinkBaseStatus base = init_link_base(output.file_name);
  if (base != LinkBaseStatus::kOk) {
    std::fputs(link_base_message(base), err);
    return 1;
  }
  // With -h the header stands as written; --keep-styles builds the generated head instead.
  int head_missing = 0;
  if (options.keep_styles && options.header_name == nullptr) {
    if (list != nullptr && !rereadable_list(list, list_copy, err)) return 1;
    if (!write_head_from_inputs(options, list, document.stream, err, &head_missing)) return 1;
  } else if (!write_head(options, document.stream, err)) {
    return 1;
  }

  // A missing input does not stop the run, but the run then ends with status 1.
  InputPass pass{options, streams, document.stream, output, list_checked};
  pass.all_done = head_missing == 0;
  pass.document_stat_known = fstat(fileno(document.stream), &pass.document_stat) == 0;
  if (options.keep_links) {
    if (!process_joined(pass, list)) return 1;
  } else {
    if (list != nullptr && !process_list(pass, list)) return 1;
    for (const char* input : options.inputs) process_input(pass, input);
  }

  std::fputs(options.strip ? "</body></html>" : "</body>\n</html>\n", document.stream);
  owned_list.reset();
  if (!finish_document(document, err)) return 1;
  if (output.shows_progress) std::fputs("Done\n\n", streams.out);
  return pass.all_done ? 0 : 1;
}

}  // namespace pagrel

// line_relay: the lossy text channel of the end-to-end tests and the channel benchmark. It carries
// lines between two peers, A (the encoder's side) and B (the receiver's side), in both directions
// at once, and on the way damages them at set rates: it flips one byte of a block line or a
// Base64 body line going from A to B, drops lines and duplicates lines in either direction. The
// four header lines and the mode line pass unchanged, because the stream carries no check on
// them; a reply line is never changed, only dropped or repeated, because it carries no check
// either. Every choice comes from a generator seeded from the command line, one per direction,
// so that a run damages the same lines whenever the same lines pass.
//
// With a delay, each line is delivered that many milliseconds after it was read; lines in flight
// do not wait for each other, so the relay behaves like a link with a long round trip and room
// for many lines. The relay ends when both peers have closed (each direction's end is passed on
// once its lines are delivered), or at its deadline, with status 2. Its paths are FIFOs or
// terminals (the slave side of a pseudo-terminal pair).
//
// Usage: line_relay [--seed=N] [--flip=RATE[,RATE]] [--drop=RATE[,RATE]] [--dup=RATE[,RATE]]
//                   [--delay=MS] [--deadline=SECONDS] [--pieces] FROM_A TO_B FROM_B TO_A
// A rate is a fraction of lines from 0 to 1; a second rate is the one for the way back (B to A),
// else both ways take the first. The four paths are opened in the order given, each until its
// peer opens it too (a FIFO) or at once (a terminal). At the end a summary line goes to standard
// error: the lines carried, flipped, dropped and duplicated each way. With --pieces, the bytes are
// cut into pieces of at most 78 bytes (a stream line's length) and what one read brings after
// its last cut is passed on at once instead of waiting for the rest of its line: for peers that
// speak a binary protocol (ZMODEM, Kermit), whose frames need not end in a line end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Lines that stay unchanged: the stream's header and mode lines.
constexpr std::string_view kHeaderLines[] = {"#QUEVENCODER", "#FILENAME", "#SIZE", "#ENCODE",
                                             "#MODE"};
// With --pieces, the longest piece: the length of one line of the stream at its default line
// length, so that a rate of damaged pieces damages as many bytes as the same rate of lines.
constexpr std::size_t kPieceMax = 78;
// Bytes read ahead of delivery in one direction before the relay stops reading it.
constexpr std::size_t kQueueLimit = 16u << 20;
constexpr std::size_t kReadSize = 64u << 10;

struct Rates {
  double flip = 0, drop = 0, dup = 0;
};

struct Options {
  unsigned long seed = 1;
  Rates rates[2];  // A to B, then B to A
  long delay_ms = 0;
  long deadline_s = 600;
  bool pieces = false;
  const char* paths[4] = {};
};

struct Counts {
  unsigned long lines = 0, flipped = 0, dropped = 0, duplicated = 0;
};

struct Line {
  std::string text;
  Clock::time_point due;
};

// One direction: the descriptor it reads, the one it writes, the lines waiting for their time
// and the bytes due that the peer has not taken yet.
struct Direction {
  int in = -1, out = -1;
  bool out_is_terminal = false;
  bool forward = true;
  Rates rates;
  std::mt19937_64 random;
  std::string partial;
  std::deque<Line> queue;
  std::size_t queued = 0;
  std::string unwritten;  // bytes due, of which the first `taken` are written
  std::size_t taken = 0;
  Counts counts;

  bool reading() const { return in >= 0; }
  bool idle() const { return queue.empty() && taken == unwritten.size(); }
  std::size_t held() const { return queued + unwritten.size() - taken; }
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_header(std::string_view line) {
  for (std::string_view header : kHeaderLines) {
    if (starts_with(line, header)) return true;
  }
  return false;
}

bool chance(Direction& d, double rate) {
  return rate > 0 && std::uniform_real_distribution<double>(0, 1)(d.random) < rate;
}

// Flips one bit of one byte before the line's end, never into a line end or a zero byte, so that
// the damaged line stays one line.
void flip_byte(Direction& d, std::string& line) {
  std::size_t length = line.size() - (line.back() == '\n' ? 1 : 0);
  if (length == 0) return;
  std::size_t at = std::uniform_int_distribution<std::size_t>(0, length - 1)(d.random);
  for (;;) {
    char flipped =
        static_cast<char>(line[at] ^ (1 << std::uniform_int_distribution<>(0, 6)(d.random)));
    if (flipped != '\n' && flipped != '\0') {
      line[at] = flipped;
      return;
    }
  }
}

void enqueue(Direction& d, std::string line, Clock::time_point due) {
  d.queued += line.size();
  d.queue.push_back({std::move(line), due});
}

// Decides one line's fate and queues what is left of it.
void take_line(Direction& d, std::string line, Clock::time_point due) {
  ++d.counts.lines;
  if (is_header(line)) return enqueue(d, std::move(line), due);
  if (chance(d, d.rates.drop)) {
    ++d.counts.dropped;
    return;
  }
  if (d.forward && chance(d, d.rates.flip)) {
    flip_byte(d, line);
    ++d.counts.flipped;
  }
  if (chance(d, d.rates.dup)) {
    ++d.counts.duplicated;
    enqueue(d, line, due);
  }
  enqueue(d, std::move(line), due);
}

// Reads what the peer wrote and cuts it into lines; at the peer's end the last piece counts as a
// line of its own.
void read_side(Direction& d, const Options& o) {
  char buffer[kReadSize];
  ssize_t got = ::read(d.in, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(o.delay_ms);
  if (got <= 0) {  // the end, or a terminal whose other side has gone (EIO)
    if (!d.partial.empty()) take_line(d, std::move(d.partial), due);
    d.partial.clear();
    ::close(d.in);
    d.in = -1;
    return;
  }
  std::string_view rest(buffer, static_cast<std::size_t>(got));
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (o.pieces && (end == std::string_view::npos || d.partial.size() + end >= kPieceMax)) {
      end = kPieceMax - 1 - d.partial.size();
      if (end >= rest.size()) end = std::string_view::npos;
    }
    if (end == std::string_view::npos) {
      d.partial.append(rest);
      break;
    }
    d.partial.append(rest.substr(0, end + 1));
    rest.remove_prefix(end + 1);
    take_line(d, std::move(d.partial), due);
    d.partial.clear();
  }
  if (o.pieces && !d.partial.empty()) {
    take_line(d, std::move(d.partial), due);
    d.partial.clear();
  }
}

// Moves the lines whose time has come to the bytes to write.
void deliver_due(Direction& d, Clock::time_point now) {
  if (d.taken * 2 >= d.unwritten.size()) {  // the written half goes, at most once per half
    d.unwritten.erase(0, d.taken);
    d.taken = 0;
  }
  while (!d.queue.empty() && d.queue.front().due <= now) {
    d.queued -= d.queue.front().text.size();
    if (d.out >= 0) d.unwritten += d.queue.front().text;
    d.queue.pop_front();
  }
}

// Writes what the peer can take now. A peer that has gone takes nothing more: what was meant
// for it is dropped, so that the other direction can still run to its end.
void write_side(Direction& d) {
  ssize_t put = ::write(d.out, d.unwritten.data() + d.taken, d.unwritten.size() - d.taken);
  if (put >= 0) {
    d.taken += static_cast<std::size_t>(put);
  } else if (errno != EAGAIN && errno != EINTR) {
    ::close(d.out);
    d.out = -1;
    d.unwritten.clear();
    d.taken = 0;
  }
}

// Passes a direction's end on to its peer once every line read before it is delivered. A
// terminal's far side sees its end only once every descriptor of it is closed, so on a terminal
// the other direction's reading from the same peer ends there too: the side that ended would
// take no more replies anyway.
void close_when_done(Direction& d, Direction& other) {
  if (d.reading() || !d.idle() || d.out < 0) return;
  ::close(d.out);
  d.out = -1;
  if (d.out_is_terminal && other.reading()) {
    ::close(other.in);
    other.in = -1;
    other.partial.clear();
  }
}

bool parse_rates(const char* text, double Rates::*field, Options& o) {
  char* end = nullptr;
  double forward = std::strtod(text, &end);
  double back = forward;
  if (*end == ',') back = std::strtod(end + 1, &end);
  if (*end != '\0' || !(forward >= 0 && forward <= 1) || !(back >= 0 && back <= 1)) return false;
  o.rates[0].*field = forward;
  o.rates[1].*field = back;
  return true;
}

bool parse_number(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0;
}

bool parse_option(const char* arg, Options& o) {
  struct Rate {
    const char* name;
    double Rates::*field;
  };
  static constexpr Rate kRates[] = {
      {"--flip=", &Rates::flip}, {"--drop=", &Rates::drop}, {"--dup=", &Rates::dup}};
  for (const Rate& rate : kRates) {
    if (starts_with(arg, rate.name)) {
      return parse_rates(arg + std::strlen(rate.name), rate.field, o);
    }
  }
  long value = 0;
  if (starts_with(arg, "--seed=")) {
    if (!parse_number(arg + 7, value)) return false;
    o.seed = static_cast<unsigned long>(value);
    return true;
  }
  if (std::strcmp(arg, "--pieces") == 0) return o.pieces = true;
  if (starts_with(arg, "--delay=")) return parse_number(arg + 8, o.delay_ms);
  if (starts_with(arg, "--deadline=")) return parse_number(arg + 11, o.deadline_s);
  return false;
}

bool parse_options(int argc, char** argv, Options& o) {
  int path = 0;
  for (int i = 1; i < argc; ++i) {
    if (starts_with(argv[i], "--")) {
      if (!parse_option(argv[i], o)) return false;
    } else if (path < 4) {
      o.paths[path++] = argv[i];
    } else {
      return false;
    }
  }
  return path == 4;
}

int open_path(const char* path, int flags) {
  int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) std::fprintf(stderr, "line_relay: %s: %s\n", path, std::strerror(errno));
  return fd;
}

// Opens the four paths in their order; each written one becomes non-blocking once open, so that
// a slow peer on one side never stops the other direction.
bool open_paths(const Options& o, Direction (&d)[2]) {
  d[0].in = open_path(o.paths[0], O_RDONLY);
  if (d[0].in < 0) return false;
  d[0].out = open_path(o.paths[1], O_WRONLY);
  if (d[0].out < 0) return false;
  d[1].in = open_path(o.paths[2], O_RDONLY);
  if (d[1].in < 0) return false;
  d[1].out = open_path(o.paths[3], O_WRONLY);
  if (d[1].out < 0) return false;
  for (Direction& side : d) {
    side.out_is_terminal = ::isatty(side.out) != 0;
    ::fcntl(side.out, F_SETFL, ::fcntl(side.out, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// How long poll may wait: until the next line is due or the deadline, whichever is first.
int wait_ms(const Direction (&d)[2], Clock::time_point now, Clock::time_point deadline) {
  Clock::time_point until = deadline;
  for (const Direction& side : d) {
    if (!side.queue.empty() && side.queue.front().due < until) until = side.queue.front().due;
  }
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(ms > 60000 ? 60000 : ms);
}

// One round: deliver, wait for either peer, then read and write what is ready.
void relay_round(const Options& o, Direction (&d)[2], Clock::time_point deadline) {
  Clock::time_point now = Clock::now();
  for (Direction& side : d) deliver_due(side, now);
  pollfd fds[4];
  Direction* owner[4];
  bool is_read[4];
  nfds_t n = 0;
  for (Direction& side : d) {
    if (side.reading() && side.held() < kQueueLimit) {
      fds[n] = {side.in, POLLIN, 0};
      owner[n] = &side;
      is_read[n++] = true;
    }
    if (side.out >= 0 && side.taken < side.unwritten.size()) {
      fds[n] = {side.out, POLLOUT, 0};
      owner[n] = &side;
      is_read[n++] = false;
    }
  }
  if (::poll(fds, n, wait_ms(d, now, deadline)) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (is_read[i]) {
      read_side(*owner[i], o);
    } else {
      write_side(*owner[i]);
    }
  }
}

// A peer that never opens its side would keep an open waiting: the deadline ends that wait too.
void deadline_during_open(int) {
  static constexpr char kMessage[] = "line_relay: deadline reached while opening the paths\n";
  ssize_t ignored = ::write(2, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(2);
}

void print_counts(const Direction (&d)[2]) {
  const Counts& a = d[0].counts;
  const Counts& b = d[1].counts;
  std::fprintf(stderr,
               "line_relay: A to B %lu lines, %lu flipped, %lu dropped, %lu duplicated; "
               "B to A %lu lines, %lu dropped, %lu duplicated\n",
               a.lines, a.flipped, a.dropped, a.duplicated, b.lines, b.dropped, b.duplicated);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: line_relay [--seed=N] [--flip=RATE[,RATE]] [--drop=RATE[,RATE]] "
        "[--dup=RATE[,RATE]] [--delay=MS] [--deadline=SECONDS] [--pieces] FROM_A TO_B FROM_B "
        "TO_A\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(o.deadline_s);
  Direction d[2];
  for (int i = 0; i < 2; ++i) {
    d[i].forward = i == 0;
    d[i].rates = o.rates[i];
    std::seed_seq seed{o.seed, static_cast<unsigned long>(i)};
    d[i].random.seed(seed);
  }
  ::signal(SIGALRM, deadline_during_open);
  ::alarm(static_cast<unsigned>(o.deadline_s > 0 ? o.deadline_s : 1));
  if (!open_paths(o, d)) return 2;
  ::alarm(0);
  while (d[0].reading() || d[1].reading() || !d[0].idle() || !d[1].idle()) {
    if (Clock::now() >= deadline) {
      print_counts(d);
      std::fprintf(stderr, "line_relay: deadline of %ld s reached\n", o.deadline_s);
      return 2;
    }
    relay_round(o, d, deadline);
    close_when_done(d[0], d[1]);
    close_when_done(d[1], d[0]);
  }
  print_counts(d);
  return 0;
}

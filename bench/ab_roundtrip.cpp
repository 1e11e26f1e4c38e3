// Times one address-book round trip (decode the reply's "data", scan the book,
// write it back with one entry more, escaped for the write body) on a reply
// body read from a file, and prints one JSON line. Run it once per process, so that peak RSS is this body's.
//
//   zav_bench_ab REPLY_FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "catalog/address_book.h"
#include "measure.h"

namespace {

// The whole file, read straight into one buffer of its size, as the
// transport hands a reply body over.
bool readWhole(const char* path, std::string& body) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  body.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < body.size()) {
    ssize_t n = read(fd, body.data() + got, body.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got == body.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zav_bench_ab REPLY_FILE\n");
    return 2;
  }
  const long baselineKb = peakRssKb();
  std::string body;
  if (!readWhole(argv[1], body)) {
    std::perror(argv[1]);
    return 1;
  }
  const long loadedKb = peakRssKb();

  // The entry a run adds: an ID that no generated book holds.
  abPeer peer;
  peer.ID = "1900000001";
  peer.Username = "tecnico";
  peer.Hostname = "bench-host";
  peer.Alias = "PDV-01";
  peer.Platform = "Linux";
  peer.RendezvousServer = "suporte.example.com";
  peer.RelayServer = "suporte.example.com";
  peer.Key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

  // The body is handed over, as the installer hands over the reply it read.
  const std::size_t bodyBytes = body.size();
  const long long cpu0 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
  const long long wall0 = clockNs(CLOCK_MONOTONIC);
  bookMerge merged = mergePeerIntoBook(200, std::move(body), peer);
  const long long wall1 = clockNs(CLOCK_MONOTONIC);
  const long long cpu1 = clockNs(CLOCK_PROCESS_CPUTIME_ID);

  if (!merged.error.empty() || merged.alreadyExists) {
    std::fprintf(stderr, "zav_bench_ab: %s: no book written (%s)\n", argv[1],
                 merged.alreadyExists ? "entry already there" : merged.error.c_str());
    return 1;
  }
  std::printf(
      "{\"body_bytes\":%zu,\"write_bytes\":%zu,\"cpu_ns\":%lld,\"wall_ns\":%lld,\"baseline_rss_kb\":%ld,"
      "\"loaded_rss_kb\":%ld,\"peak_rss_kb\":%ld}\n",
      bodyBytes, merged.writeBody.size(), cpu1 - cpu0, wall1 - wall0, baselineKb, loadedKb, peakRssKb());
  return 0;
}

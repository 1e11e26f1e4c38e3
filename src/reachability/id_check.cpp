/*
 * Polls the rendezvous server until it counts the client's ID online, stops responding or time
 * runs out. One deadline, taken on entry, bounds the first question, its retry and the polling
 * loop. The loop is entered only after an offline answer, so a server that could not be asked at
 * the start gets a warning without a progress line.
 */
#include "reachability/id_check.h"

#include <algorithm>
#include <cstdint>

#include "client/client_id.h"
#include "console/io.h"
#include "console/report.h"
#include "process/sleep.h"
#include "reachability/online_query.h"

namespace {

constexpr int pollSeconds = 2;

void warnUnreachable(const std::string& problem) {
  warn("Não foi possível consultar o servidor sobre o ID: " + problem);
}

}  // namespace

idCheck confirmIDOnline(std::string id, const queryAddress& server) {
  const std::int64_t deadline = clockMs() + idCheckLimitMs;
  const std::string first = id;
  onlineAnswer answer = askOnline(server, id, deadline);
  // A pause starts only if it can end by the deadline, so a first failure that used up the time
  // gets no retry.
  if (!answer.answered && clockMs() + pollSeconds * 1000 <= deadline) {
    sleepSeconds(pollSeconds);
    answer = askOnline(server, id, deadline);
  }
  if (!answer.answered) {
    warnUnreachable(answer.problem);
    return {std::move(id), serverVerdict::unreachable};
  }
  if (answer.online) return {std::move(id), serverVerdict::online};

  writeOut("  → Aguardando o servidor ver o ID online");
  serverVerdict verdict = serverVerdict::offline;
  int failedInARow = 0;
  while (clockMs() + pollSeconds * 1000 <= deadline) {
    sleepSeconds(pollSeconds);
    // The client takes a new ID when the server says its ID belongs to
    // another machine: the ID to ask about is the one it holds now.
    const auto leftSeconds = static_cast<int>(std::max<std::int64_t>(1, (deadline - clockMs()) / 1000));
    if (std::optional<std::string> now = readClientID(leftSeconds)) id = std::move(*now);
    answer = askOnline(server, id, deadline);
    if (answer.answered && answer.online) {
      verdict = serverVerdict::online;
      break;
    }
    // One failed query is tolerated and an answer resets the count: failure, offline, failure
    // leaves 1 and polling goes on, while two failures running end it as unreachable.
    failedInARow = answer.answered ? 0 : failedInARow + 1;
    if (failedInARow == 2) {
      verdict = serverVerdict::unreachable;
      break;
    }
    writeOut(".");
  }
  writeOut(verdict == serverVerdict::online ? " ✓\n" : " ❌\n");
  if (id != first) writeOut("  → O ID do RustDesk mudou de " + first + " para " + id + "; o catálogo recebe o novo\n");
  if (verdict == serverVerdict::unreachable) {
    warnUnreachable(answer.problem);
  } else if (verdict == serverVerdict::offline) {
    // server.port is one below the rendezvous port, so 21115 is shown as 21116.
    warn("O servidor não vê o ID " + id + " online após 30 s: o RustDesk não consegue se registrar nele " +
         "(verifique se o firewall libera a porta UDP " + std::to_string(server.port + 1) + " até o servidor)");
  }
  return {std::move(id), verdict};
}

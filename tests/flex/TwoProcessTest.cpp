// Agent and engine in two processes, joined by the attribute log over a socket pair, with the
// tables in shared memory.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "FlexFixture.h"

using namespace FlexTest;

namespace {

/// One end of the socket pair: attribute-log messages ('L') and the test's own commands ('C').
class Link {
 public:
  // The descriptor is borrowed: Link does not close it, so whoever opened it must.
  explicit Link(int fd) : fd_(fd) {}
  void send(char kind, std::string const& body) {
    // The kind travels as the first byte. No length is needed, because a SOCK_SEQPACKET socket
    // keeps message boundaries and one send matches one recv.
    std::string const m = kind + body;
    ASSERT_EQ(::send(fd_, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  }
  /// Applies log messages and hands commands to `command` until `done` holds (or 5 s pass).
  bool pumpUntil(Kiv::AttributeLogReader& reader, std::function<bool()> const& done,
                 std::function<void(std::string const&)> const& command = {}) {
    // Each pass waits at most 1 ms in poll, and a pass that handles a message counts too. The
    // condition is tested before the limit, so work already done succeeds without touching the
    // socket.
    for (int waited = 0; !done(); ++waited) {
      if (waited > 5000) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 1) <= 0) continue;
      // A message must fit in 65536 bytes, since recv drops the rest of a longer record.
      std::string m(1 << 16, '\0');
      ssize_t const n = ::recv(fd_, m.data(), m.size(), 0);
      // Zero means the other end has closed, so waiting longer would be pointless.
      if (n <= 0) return false;
      m.resize(n);
      if (m[0] == 'L') reader.apply(m.substr(1));
      if (m[0] == 'C' && command) command(m.substr(1));
    }
    return true;
  }

 private:
  int fd_;
};

/// The agent's process: grants from FAP-free pools, counts on request, and reports whether it
/// got everything back.
int agentProcess(int fd) {
  Link link(fd);
  Kiv::AttributeLogReader configs;
  auto statusDir = Agent::statusDirFactory("agentStatus");
  if (!link.pumpUntil(configs, [&] { return bool(configs.root()); })) return 2;
  // The statuses are published only after the configuration root has arrived; the parent creates
  // its writer first and then waits for this one.
  Kiv::AttributeLogWriter out(statusDir, [&](std::string const& m) { link.send('L', m); });
  auto const faps = Kiv::make<Orva::Counters::FapInfoDir>();
  auto const tables = Flex::counterTableDirFactory("tables");
  auto pools = Kiv::make<PoolAllocator>(statusDir, 16);
  auto agent =
      Agent::AgentSm::AgentSmIs(Kiv::ptr_cast<Agent::ConfigDir const>(configs.root()), statusDir,
                                faps, tables, Kiv::make<Statehub::EntityManager>());
  agent->helperIs(pools);
  agent->handleInitialized();
  bool quit = false;
  link.pumpUntil(
      configs, [&] { return quit; },
      [&](std::string const& c) {
        if (c == "quit") {
          quit = true;
          return;
        }
        auto table = tables->counterTable(Flex::CounterTableKey(2, allFaps));
        // The command is a counter index in decimal. A missing table gives "not counted" instead
        // of a null dereference.
        bool const counted = table && count(*table, std::stoul(c), 5, 500);
        link.send('C', counted ? "counted" : "not counted");
      });
  // This is evaluated while the agent still exists, so it shows what the agent gave back while
  // running, not what its destruction would tidy up.
  bool const clean =
      pools->granted.empty() && !statusDir->status(2) && tables->counterTableSize() == 0;
  return clean ? 0 : 1;
}

}  // namespace

TEST(TwoProcesses, PoolGrantedCountReadPoolGivenBack) {
  TestSupport::TempRoot root;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never returns into the test runner inherited from the
  // parent. Each process closes the end it does not use, which lets recv report when the other one
  // is gone.
  if (child == 0) {
    ::close(fds[0]);
    ::_exit(agentProcess(fds[1]));
  }
  ::close(fds[1]);
  Link link(fds[0]);
  Kiv::AttributeLogReader statuses;
  auto configDir = Agent::configDirFactory("agentConfig");
  {
    Kiv::AttributeLogWriter out(configDir, [&](std::string const& m) { link.send('L', m); });
    ASSERT_TRUE(link.pumpUntil(statuses, [&] { return bool(statuses.root()); }));
    auto statusDir = Kiv::ptr_cast<Agent::StatusDir const>(statuses.root());
    auto engine =
        Kiv::make<QueueEngine>(Kiv::make<Flex::Config>(2, true, 4), configDir, statusDir,
                               Kiv::make<ChipHook>(false), Kiv::make<Statehub::EntityManager>());
    engine->hasNotificationActiveIs(true);
    engine->want(1);
    ASSERT_TRUE(link.pumpUntil(statuses, [&] { return !engine->held.empty(); }));
    U32 const index = engine->held.at(1)->counterIndex();
    EXPECT_EQ(index, 100u);

    std::string answer;
    // With the base index at 100, the child counts on 101, so the read below also proves that an
    // offset within the counter reaches the same entry in both processes.
    link.send('C', std::to_string(index + 1));
    // Waiting for the answer puts the child's write to the shared table before the reads that
    // follow.
    ASSERT_TRUE(link.pumpUntil(
        statuses, [&] { return !answer.empty(); }, [&](std::string const& c) { answer = c; }));
    EXPECT_EQ(answer, "counted");
    EXPECT_EQ(engine->getCounter(allFaps, index + 1).packets(), 5u);
    EXPECT_EQ(engine->getCounter(allFaps, index + 1).bytes(), 500u);

    engine = nullptr;  // gives the pool back
    // The status entry must be gone before "quit" is sent, or the child could run its final check
    // with the pool still granted.
    EXPECT_TRUE(link.pumpUntil(statuses, [&] { return !statusDir->status(2); }));
  }
  link.send('C', "quit");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  // The child exits with 1 if something was left over and 2 if no configuration arrived.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(fds[0]);
}

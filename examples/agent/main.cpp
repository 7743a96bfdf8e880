// The example agent on the simulated chip.
//
// This process is the chip's supervisor: it holds the chip and its traffic, and starts the host
// agent as a child process on a socket to the chip. It kills the agent once by SIGKILL between
// two polls and starts it again while the chip counts on, lets the traffic stop, and finally
// starts a reader of the shared memory. It exits non-zero if any of them found a wrong value.
//
//   counters-agent            the whole run, in a temporary folder under PELTO_ROOT
//   counters-agent --agent    (started by the supervisor) the host agent
//   counters-agent --read     (started by the supervisor) the reader
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "Chip.h"
#include "HostAgent.h"
#include "platform/pelto/Pelto.h"

namespace {

using namespace Demo;

/// The child's end of the link is this descriptor.
constexpr int childLinkFd = 3;
constexpr int pollsBeforeKill = 6;
constexpr int pollsBeforeQuiet = 8;
/// Three seconds without traffic: every job of the agent has seen the last counts.
constexpr int quietPolls = 6;
/// A child that takes longer than this is taken for hung.
constexpr double childDeadlineSeconds = 60.0;

struct Child {
  pid_t pid;
  int link;
};

Child start(std::vector<std::string> const& args) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    std::exit(2);
  }
  std::fflush(stdout);
  pid_t const pid = fork();
  if (pid == 0) {
    dup2(fds[1], childLinkFd);  // dup2 clears close-on-exec on the copy
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::perror("execv");
    _exit(2);
  }
  close(fds[1]);
  if (args.size() > 2) std::printf("\nagent %d: started (%s)\n", pid, args[2].c_str());
  std::fflush(stdout);
  return {pid, fds[0]};
}

/// Serves the child's requests and the chip's traffic until the child ends; returns its exit
/// status, or -1 for a child that hung. `onPoll(n)` hears the child's n-th processed poll and
/// says what the child is to do.
enum class Verdict { goOn, finish, kill };
int serve(Child child, ChipServer& chip, bool& traffic, std::mt19937_64& random,
          std::function<Verdict(int)> const& onPoll) {
  int polls = 0;
  Kiv::Seconds nextTraffic = Kiv::now();
  Kiv::Seconds const deadline = Kiv::now() + childDeadlineSeconds;
  bool hung = false;
  for (;;) {
    Kiv::Seconds const now = Kiv::now();
    if (now > deadline) {
      std::printf("\nprocess %d: no end in sight, killed\n", child.pid);
      kill(child.pid, SIGKILL);
      hung = true;
      break;
    }
    if (now >= nextTraffic) {
      if (traffic) chip.traffic(random);
      nextTraffic = now + 0.05;
    }
    pollfd p{child.link, POLLIN, 0};
    int const timeoutMs = static_cast<int>((nextTraffic - now) * 1000) + 1;
    if (::poll(&p, 1, timeoutMs) <= 0) continue;
    LinkRequest request;
    if (recv(child.link, &request, sizeof request, 0) != sizeof request) break;  // child gone
    LinkAnswer answer = chip.answer(request);
    if (request.op == LinkOp::pollDone) {
      Verdict const verdict = onPoll(++polls);
      if (verdict == Verdict::kill) {
        kill(child.pid, SIGKILL);
        break;
      }
      answer.value = verdict == Verdict::finish;
    }
    if (!sendAnswer(child.link, answer)) break;
  }
  close(child.link);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return hung ? -1 : status;
}

/// A fresh folder under the shared-memory root, removed on destruction together with the root
/// itself when this run created it and nothing else is left in it.
struct TemporaryRoot {
  TemporaryRoot() : parent(Pelto::RootPath::root()) {
    createdParent = std::filesystem::create_directories(parent);
    std::string pattern = (parent / "counters-demo.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    path = pattern;
    setenv("PELTO_ROOT", path.c_str(), 1);
  }
  ~TemporaryRoot() {
    std::filesystem::remove_all(path);
    std::error_code notEmpty;
    if (createdParent) std::filesystem::remove(parent, notEmpty);
  }
  std::filesystem::path parent;
  bool createdParent = false;
  std::filesystem::path path;
};

int supervise(std::string const& self) {
  TemporaryRoot root;
  ChipServer chip;
  U64 const seed = std::random_device()();
  std::mt19937_64 random(seed);
  bool traffic = true;
  std::printf("chip: module %u, %u ports of %u queues; traffic seed %llu\nshared memory: %s\n",
              module, portCount, queueCount, static_cast<unsigned long long>(seed),
              root.path.c_str());

  Child first = start({self, "--agent", "coldStart"});
  int const killed = serve(first, chip, traffic, random, [&](int poll) {
    if (poll < pollsBeforeKill) return Verdict::goOn;
    std::printf("\nagent %d: SIGKILL after poll %d, the chip counts on\n", first.pid, poll);
    std::fflush(stdout);
    return Verdict::kill;
  });
  bool right = WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL;

  Child second = start({self, "--agent", "agentRestart"});
  int const agent = serve(second, chip, traffic, random, [&](int poll) {
    if (poll == pollsBeforeQuiet) traffic = false;
    return poll < pollsBeforeQuiet + quietPolls ? Verdict::goOn : Verdict::finish;
  });
  right = right && WIFEXITED(agent) && WEXITSTATUS(agent) == 0;

  int const reader =
      serve(start({self, "--read"}), chip, traffic, random, [](int) { return Verdict::goOn; });
  right = right && WIFEXITED(reader) && WEXITSTATUS(reader) == 0;
  std::printf("\n%s\n", right ? "demo: every published value equals the chip's count"
                              : "demo: FAILED, a value is wrong or a process failed");
  return right ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const mode = argc > 1 ? argv[1] : "";
  if (mode == "--agent" && argc == 3)
    return runAgent(childLinkFd, Agent::StartupModeInstance(Kiv::String8(argv[2])));
  if (mode == "--read") return runReader(childLinkFd);
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  return supervise(argv[0]);
}

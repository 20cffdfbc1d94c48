/*
 * Plays first and later starts of one application against each other over a Unix socket in a
 * private folder under XDG_RUNTIME_DIR. The first start listens on the default GLib main context,
 * which the test's own thread has to keep turning, so a later start that waits for an answer runs
 * on a second thread meanwhile. A message that arrives reaches the service callback only when the
 * fake app's posted work is run, hence the recurring order of start_later, a wait for posted_count
 * and run_posted. Raw sockets act as broken, stalled and flooding peers, and the closing tests
 * call the folder, peer and wire-format helpers without a listener.
 */
#include "single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <algorithm>

#include "fake_app.h"

namespace {

namespace si = platform::single_instance;

struct Received {
  std::vector<std::string> args;
  std::string cwd;
};

// Runs the default main context (where the listener lives) until `done` holds
// or a generous bound passes.
template <class Pred>
bool pump_until(Pred done) {
  // 20000 turns with a pause of 0.5 ms make about 10 s. FALSE keeps a turn from blocking when no
  // source is ready, so `done` is still polled on an idle context. It runs once more for the
  // return value, so a predicate with side effects must bear a call after it has held.
  for (int i = 0; i < 20000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(500);
  return done();
}

class SingleInstance : public ::testing::Test {
 protected:
  // Has to stay the first member: env, dir and socket_path read its path in their initialisers,
  // and members are initialised in the order they are declared.
  fake::TempDir runtime;
  fake::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  // Must equal the folder the service derives for the fake app, or the tests that plant files here
  // and look at modes would miss the listener.
  std::string dir = runtime.path() + "/chat.nemla.operator.test";
  std::string socket_path = dir + "/instance.sock";

  // The first and the later services built by make() write to these same two vectors. Tests read
  // them after start_later has collected the other thread's result.
  std::vector<Received> received;
  std::vector<int> exits;

  // The exit function only records its code, because really ending the process would end the test
  // run as well.
  std::unique_ptr<platform::Service> make() {
    si::Options o;
    o.exit = [this](int code) { exits.push_back(code); };
    // Short, so that a stalled peer is dropped well inside the bound of pump_until.
    o.read_timeout = std::chrono::milliseconds(300);
    return si::make_service(
        [this](platform::App&, const std::vector<std::string>& args, const std::string& cwd) {
          received.push_back({args, cwd});
        },
        o);
  }

  // Starts `service` as a later start would, on another thread, while this
  // thread runs the listener's main context.
  platform::Status start_later(platform::Service& service, fake::FakeApp& app) {
    // Called on this thread, start would wait for an answer that only this thread's main context
    // can give.
    auto result = std::async(std::launch::async, [&] { return service.start(app); });
    // A wait of zero seconds only asks whether the result is there, so the pump is never held up
    // by it.
    if (!pump_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      ADD_FAILURE() << "the later start did not end within 10 s of running the listener";
    // After a failed pump this still blocks until start returns, which it must, as the lambda
    // refers to the caller's service and app.
    return result.get();
  }
};

TEST_F(SingleInstance, ALaterStartHandsOverItsArgumentsAndEndsWithCodeZero) {
  fake::FakeApp first_app;
  auto first = make();
  EXPECT_EQ(first->name(), "single-instance");
  ASSERT_TRUE(first->start(first_app).ok());
  EXPECT_TRUE(exits.empty()) << "the first start goes on running";

  fake::FakeApp later_app;
  // Quotes, backslashes, an empty string and non-ASCII text each have to come through the JSON
  // message unchanged, and the empty one must keep its place in the list.
  const std::vector<std::string> args = {"/usr/bin/nemla-operator",
                                         "nemla-operator://auth/callback?token=a&user=b",
                                         "with \"double\" and 'single' quotes",
                                         R"(back\slash\\ and \" mixed)",
                                         "",
                                         "ünïcödé ✓",
                                         "--flag=1"};
  later_app.set_args(args);
  auto later = make();
  ASSERT_TRUE(start_later(*later, later_app).ok());
  // The single 0 comes from the later start; had the first one exited too, there would be a second
  // entry.
  EXPECT_EQ(exits, std::vector<int>{0});

  // The callback runs as event-loop work of the first instance.
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(pump_until([&] { return first_app.posted_count() > 0; }));
  first_app.run_posted();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, args);
  // Both starts live in this one process, so the working directory handed over is the test's own.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(received[0].cwd, cwd);
}

TEST_F(SingleInstance, TheFolderIsPrivateAndTheSocketGoesAtShutdown) {
  fake::FakeApp app;
  {
    // The inner block ends the service's life: no stop is called, so the destructor has to remove
    // the socket file.
    auto first = make();
    ASSERT_TRUE(first->start(app).ok());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode has to be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // lstat does not follow links, so a link to a socket elsewhere would not pass for the socket.
    ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

TEST_F(SingleInstance, AnExistingFolderWithAWiderModeIsNarrowed) {
  // The umask can take bits away from mkdir's mode; the chmod that follows sets 0755 whatever the
  // umask is, so there is something to narrow.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ::chmod(dir.c_str(), 0755);
  fake::FakeApp app;
  auto first = make();
  ASSERT_TRUE(first->start(app).ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SingleInstance, AStaleSocketIsTakenOver) {
  // bind creates the socket file but not its folder, so the folder has to be there first.
  ASSERT_TRUE(si::ensure_private_dir(dir).ok());
  {  // a socket file whose listener is gone, as a crashed instance leaves it
    // Closing a bound Unix socket does not remove its file. Connecting to what remains is refused,
    // and that tells a dead listener from a live one.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(socket_path));

  fake::FakeApp first_app;
  auto first = make();
  ASSERT_TRUE(first->start(first_app).ok());
  EXPECT_TRUE(exits.empty()) << "a stale socket does not make this a later start";

  // A takeover has to give a listener that really serves, so a second start is sent through it.
  fake::FakeApp later_app;
  later_app.set_args({"/usr/bin/nemla-operator", "x"});
  auto later = make();
  ASSERT_TRUE(start_later(*later, later_app).ok());
  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_TRUE(pump_until([&] { return first_app.posted_count() > 0; }));
  first_app.run_posted();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, later_app.args());
}

// A raw peer that connects and sends bytes, then reports whether it got the
// acknowledgement before the listener closed the connection.
class RawPeer {
 public:
  // A Unix stream connect succeeds as soon as the backlog has room, before any accept, so this
  // needs no turn of the main context.
  explicit RawPeer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawPeer() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL makes a send to a connection already closed by the listener an error instead of a
  // SIGPIPE that would kill the test. The result is dropped because being cut off midway is a
  // valid outcome here.
  void send_bytes(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Closes one direction only: the listener sees the end of the input while this side can still
  // receive an answer.
  void close_sending() { ::shutdown(fd_, SHUT_WR); }
  // Waits (running the main context) until the listener answers or closes.
  std::string answer() {
    std::string got;
    bool closed = false;
    // One byte is taken per turn without waiting, so the listener gets to run between reads.
    pump_until([&] {
      char c;
      ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
      if (n == 1) got.push_back(c);
      // A result of 0 is an orderly close. Errors other than "nothing yet" count as closed too,
      // since a listener that closes with bytes still unread resets the connection.
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      return closed;
    });
    // The marker equals neither an empty answer nor the acknowledgement, so a connection left open
    // fails both kinds of check.
    return closed ? got : "(still open)";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Most significant byte first, each cast keeping the low eight bits: 300 gives the bytes 0, 0, 1,
// 44.
std::string length_prefix(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}
// The length counts the body alone, without its own four bytes.
std::string framed(const std::string& body) {
  return length_prefix(static_cast<std::uint32_t>(body.size())) + body;
}

TEST_F(SingleInstance, BadMessagesAreDroppedAndTheListenerKeepsWorking) {
  fake::FakeApp app;
  auto first = make();
  ASSERT_TRUE(first->start(app).ok());

  // Also feeds the stalled case below, which announces all 30 bytes of it and sends only 5.
  const std::string good_body = R"({"args":["/p","ok"],"cwd":"/"})";
  // Each entry breaks one rule: the announced length, the JSON syntax, the shape of the object or
  // the completeness of the message. 0xffffffff would turn into -1 if the length were taken as a
  // signed number, and so slip under an upper limit.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"oversize announced", length_prefix(si::kMaxMessageBytes + 1) + std::string(1000, 'x')},
      {"huge announced", length_prefix(0xffffffffu) + "{}"},
      {"zero length", length_prefix(0)},
      {"not json", framed("hello")},
      {"not an object", framed(R"(["/p"])")},
      {"args not strings", framed(R"({"args":[1],"cwd":""})")},
      {"no cwd", framed(R"({"args":["/p"]})")},
      {"closed half way", length_prefix(100) + "{\"args\""},
      {"stalled half way",
       length_prefix(static_cast<std::uint32_t>(good_body.size())) + good_body.substr(0, 5)},
  };
  for (const auto& [name, bytes] : bad) {
    RawPeer peer(socket_path);
    ASSERT_TRUE(peer.connected()) << name;
    peer.send_bytes(bytes);
    // The stalled case keeps its sending side open, so nothing but the read time-out of 300 ms can
    // end it.
    if (name == "closed half way") peer.close_sending();
    EXPECT_EQ(peer.answer(), "") << name << ": dropped without an acknowledgement";
  }
  pump_until([] { return true; });
  EXPECT_EQ(app.posted_count(), 0u);

  RawPeer good(socket_path);
  good.send_bytes(framed(good_body));
  // The acknowledgement is the single byte 0x06, and answer() returns once the listener has closed
  // after it. The callback has to be queued by then, which is why the next line runs the posted
  // work without waiting.
  EXPECT_EQ(good.answer(), "\x06");
  app.run_posted();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/p", "ok"}));
}

// `path` and its ending zero have to fit into sun_path. The empty braces zero the rest of the
// structure.
sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return addr;
}

// A socket that listens at `path` and is never served; -1 on failure.
int listen_without_accepting(const std::string& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un addr = unix_address(path);
  // The kernel completes connections up to the backlog without an accept, so peers see a listener
  // that is there but silent. On success the caller owns the descriptor.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Arguments beyond one message are cut to what fits, whole arguments from the
// end; the later start still hands over (so the window shows) and ends with 0.
TEST_F(SingleInstance, ALaterStartWithTooLongArgumentsHandsOverWhatFits) {
  fake::FakeApp first_app;
  auto first = make();
  ASSERT_TRUE(first->start(first_app).ok());

  fake::FakeApp later_app;
  // The link stands second, right after the program path, so cutting from the end reaches it last.
  const std::string link = "nemla-operator://auth/callback?token=t&user=u";
  std::vector<std::string> args = {"/usr/bin/nemla-operator", link};
  // The letter changes from one argument to the next, so a list that lost one in the middle or
  // changed order would not compare equal to the start of the original.
  for (int i = 0; i < 100; ++i) args.push_back(std::string(1024, 'a' + i % 26));  // 100 KiB
  later_app.set_args(args);
  auto later = make();
  ASSERT_TRUE(start_later(*later, later_app).ok());
  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_TRUE(pump_until([&] { return first_app.posted_count() > 0; }));
  first_app.run_posted();
  ASSERT_EQ(received.size(), 1u);
  const auto& got = received[0].args;
  // More than two means that the link and at least one filler arrived; fewer than all means that a
  // cut took place.
  ASSERT_GT(got.size(), 2u);
  ASSERT_LT(got.size(), args.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), args.begin())) << "a prefix of the list, in order";
}

// A running instance that took the connection but does not answer (stopped,
// or busy for longer than the time-out): the later start ends with 0 and its
// message waits in the socket.
TEST_F(SingleInstance, ALaterStartEndsWithZeroWhenTheRunningInstanceTakesTheConnectionButDoesNotAnswer) {
  ASSERT_TRUE(si::ensure_private_dir(dir).ok());
  int server = listen_without_accepting(socket_path, 4);  // like a stopped process
  ASSERT_GE(server, 0);

  si::Options o;
  o.exit = [this](int code) { exits.push_back(code); };
  o.ack_timeout = std::chrono::milliseconds(200);
  // This start only hands over and never listens, so it can do without a callback.
  auto later = si::make_service(nullptr, o);
  fake::FakeApp later_app;
  later_app.set_args({"/p", "nemla-operator://x"});
  // Runs on the test's own thread: nobody will answer, so there is no main context to turn, and
  // the 200 ms time-out ends the wait.
  ASSERT_TRUE(later->start(later_app).ok());
  EXPECT_EQ(exits, std::vector<int>{0});

  // The message is there for when the instance goes on.
  int conn = ::accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  std::string bytes(4096, '\0');
  // The sender has given up by now, but what it wrote stays queued on the accepted connection.
  ssize_t n = ::recv(conn, bytes.data(), bytes.size(), 0);
  ASSERT_GT(n, 4);
  // Skips the four length bytes, as decode_body takes the JSON alone.
  auto h = si::decode_body(std::string_view(bytes).substr(4, static_cast<std::size_t>(n) - 4));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->args, (std::vector<std::string>{"/p", "nemla-operator://x"}));
  ::close(conn);
  ::close(server);
}

// A socket whose backlog is full takes no connection at all: the later start
// gives up after its connect time-out instead of waiting for ever.
TEST_F(SingleInstance, ConnectingGivesUpAfterItsTimeOut) {
  ASSERT_TRUE(si::ensure_private_dir(dir).ok());
  int server = listen_without_accepting(socket_path, 0);
  ASSERT_GE(server, 0);
  const sockaddr_un addr = unix_address(socket_path);
  std::vector<int> fillers;
  for (;;) {  // fill the backlog
    // Non-blocking, so a full backlog makes connect fail at once instead of waiting for room. That
    // failure ends the loop.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
    // Stops the loop should the backlog never fill.
    ASSERT_LT(fillers.size(), 100u);
  }
  // No connection means that nothing was delivered, so this is an error, unlike a missing answer
  // after the message was sent.
  auto r = si::hand_over(socket_path, {{"/p"}, "/"}, std::chrono::milliseconds(200), std::chrono::milliseconds(200));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("accepts no connection"), std::string::npos) << r.error().message;
  for (int fd : fillers) ::close(fd);
  ::close(server);
}

// Many idle connections neither stall the loop nor lock later starts out: at
// most kMaxConnections are served at once, idle ones go after the read time-out.
TEST_F(SingleInstance, HeldConnectionsAreCappedAndDroppedWhenIdle) {
  fake::FakeApp app;
  auto first = make();
  ASSERT_TRUE(first->start(app).ok());

  const sockaddr_un addr = unix_address(socket_path);
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    // Non-blocking for the same reason as above: a full backlog must not hold this thread, which
    // also has to run the listener.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
      held.push_back(fd);
    else
      ::close(fd);
    // Lets the listener accept between two connects, so its cap is put to the test and not just
    // the backlog.
    g_main_context_iteration(nullptr, FALSE);
  }
  // The listener took at most its cap; the rest wait in the backlog or were refused.
  ASSERT_GT(held.size(), si::kMaxConnections);
  // Allows for the cap being served, as many again in the backlog, and the one extra that Linux
  // queues beyond the backlog number. A cap of 16 would give 33.
  EXPECT_LE(held.size(), 2 * si::kMaxConnections + 1) << "cap plus the backlog";

  fake::FakeApp later_app;
  later_app.set_args({"/p", "after the flood"});
  si::Options o;
  o.exit = [this](int code) { exits.push_back(code); };
  // The bound of pump_until, about 10 s, is shorter than this, so a later start that stays locked
  // out still fails the test.
  o.connect_timeout = std::chrono::seconds(30);  // generous: idle ones go after 300 ms each
  o.ack_timeout = std::chrono::seconds(30);
  auto later = si::make_service(nullptr, o);
  ASSERT_TRUE(start_later(*later, later_app).ok());
  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_TRUE(pump_until([&] { return app.posted_count() > 0; }));
  app.run_posted();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/p", "after the flood"}));
  // Held open on this side until now, so the room for the later start can only have come from the
  // listener dropping idle peers.
  for (int fd : held) ::close(fd);
}

TEST_F(SingleInstance, TwoStartsAtOnceAgainstAStaleSocketMakeExactlyOneListener) {
  ASSERT_TRUE(si::ensure_private_dir(dir).ok());
  for (int round = 0; round < 20; ++round) {
    // Connecting to a plain file fails as it does for a dead socket, so both racers find something
    // to clear away and may try at the same moment.
    std::ofstream(socket_path) << "stale";  // left behind, not even a socket
    std::atomic<int> ended{0};
    std::atomic<int> callbacks{0};
    auto make_racer = [&] {
      si::Options o;
      // Weighted so that one number tells the cases apart: 1 is a single hand-over, 2 means both
      // handed over and nobody listens, 100 or more means an exit with another code. Atomic
      // because both threads may add to it.
      o.exit = [&](int code) { ended += code == 0 ? 1 : 100; };
      return si::make_service(
          [&](platform::App&, const std::vector<std::string>&, const std::string&) { ++callbacks; }, o);
    };
    auto a = make_racer(), b = make_racer();
    fake::FakeApp app_a, app_b;
    // Either racer may become the listener, so both run on threads of their own while this one
    // turns the context that the winner is served by.
    auto fa = std::async(std::launch::async, [&] { return a->start(app_a); });
    auto fb = std::async(std::launch::async, [&] { return b->start(app_b); });
    auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(pump_until([&] { return ready(fa) && ready(fb); }));
    ASSERT_TRUE(fa.get().ok());
    ASSERT_TRUE(fb.get().ok());
    ASSERT_EQ(ended.load(), 1) << "round " << round << ": exactly one start hands over";
    // Which app receives the message depends on who won, so the two counts are added and both
    // queues are run.
    ASSERT_TRUE(pump_until([&] { return app_a.posted_count() + app_b.posted_count() > 0; }));
    app_a.run_posted();
    app_b.run_posted();
    ASSERT_EQ(callbacks.load(), 1);
  }
}

TEST(SingleInstanceDir, RefusesSymlinksAndForeignFoldersAndCreatesMissingOnes) {
  fake::TempDir tmp;
  EXPECT_TRUE(si::ensure_private_dir(tmp.sub("new")).ok());
  struct stat st {};
  ASSERT_EQ(::stat(tmp.sub("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The link leads to a folder that was accepted a moment ago, so the refusal can only be due to
  // the link itself.
  ASSERT_EQ(::symlink(tmp.sub("new").c_str(), tmp.sub("link").c_str()), 0);
  EXPECT_FALSE(si::ensure_private_dir(tmp.sub("link")).ok());

  std::ofstream(tmp.sub("file")) << "x";
  EXPECT_FALSE(si::ensure_private_dir(tmp.sub("file")).ok());

  // Giving a folder to another user takes root, so this part is left out for ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(tmp.sub("foreign").c_str(), 0700), 0);
    ASSERT_EQ(::chown(tmp.sub("foreign").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(si::ensure_private_dir(tmp.sub("foreign")).ok());
  }
}

TEST(SingleInstanceDir, WithoutARuntimeFolderAPrivateFolderUnderTmpIsUsed) {
  fake::ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
  // The process id keeps runs that overlap from sharing a folder.
  const std::string id = "chat.nemla.operator.test-" + std::to_string(::getpid());
  auto dir = si::instance_dir(id);
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  const std::string base = "/tmp/nemla-runtime-" + std::to_string(::getuid());
  EXPECT_EQ(*dir, base + "/" + id);
  // The base is checked as well as the folder in it, because /tmp is open to everyone and the
  // outer folder guards the inner one.
  for (const std::string& d : {base, *dir}) {
    struct stat st {};
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  // Only this run's folder goes; the base is shared by everything the same user runs this way.
  std::filesystem::remove_all(*dir);
}

TEST(SingleInstanceDir, AnIdentifierThatIsNotAFolderNameIsRefused) {
  // An empty name or "." would mean the base itself, ".." its parent, and a slash would lead
  // further down or out of it.
  for (std::string id : {"", ".", "..", "../x", "a/b"}) EXPECT_FALSE(si::instance_dir(id).ok()) << id;
}

TEST(SingleInstancePeer, OnlyOurOwnUserCounts) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends of a socketpair belong to this process, so the peer is the same user by
  // construction.
  EXPECT_TRUE(si::peer_is_same_user(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";

  // Another user connects to a socket in a folder open to everyone.
  fake::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);
  const std::string path = tmp.sub("s");
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(::listen(server, 1), 0);
  // The child leaves by _exit on each path, so it runs none of the parent's destructors or test
  // reporting and does not delete the temporary folder.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // The read blocks and so keeps the connection and its owner alive while the parent asks about
    // the peer.
    char x;
    (void)::read(c, &x, 1);  // until the parent closes
    ::_exit(0);
  }
  int conn = ::accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  EXPECT_FALSE(si::peer_is_same_user(conn));
  ::close(conn);
  ::close(server);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit codes 2 and 3 mean that the child could not change user or connect, in which case the
  // check above proved nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SingleInstanceWire, EncodesLengthThenJsonAndDecodesTheSame) {
  si::Handover h{{"/p", "a \"b\" \\c", "ünï"}, "/some dir"};
  auto msg = si::encode(h);
  ASSERT_TRUE(msg.ok());
  ASSERT_GE(msg->size(), 4u);
  EXPECT_EQ(si::read_length(reinterpret_cast<const unsigned char*>(msg->data())), msg->size() - 4);
  auto back = si::decode_body(std::string_view(*msg).substr(4));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);

  // The argument alone fills the limit and the JSON around it goes over. encode refuses such a
  // message; shortening is left to cut_to_fit.
  EXPECT_FALSE(si::encode({{std::string(si::kMaxMessageBytes, 'a')}, "/"}).ok());
}

TEST(SingleInstanceWire, CutsTheListToWholeArgumentsThatFit) {
  // Two of these fit with room to spare. Three come within two bytes of the limit by themselves,
  // and their quotes and commas push them over.
  const std::string big(si::kMaxMessageBytes / 3, 'b');
  struct Case {
    const char* name;
    si::Handover in;
    std::size_t kept, dropped;
    bool cwd_kept;
  };
  // The cut is made at the first argument that does not fit and takes everything after it: in the
  // second case "small" would still fit, yet it goes with the third big one, which leaves 3 kept
  // and 2 dropped.
  const std::vector<Case> cases = {
      {"fits", {{"/p", "a", "b"}, "/w"}, 3, 0, true},
      {"two big ones fit, the third does not", {{"/p", big, big, big, "small"}, "/w"}, 3, 2, true},
      {"one argument larger than a message", {{"/p", std::string(si::kMaxMessageBytes, 'x'), "c"}, "/w"}, 1, 2, true},
      {"a working directory larger than a message", {{"/p", "a"}, std::string(si::kMaxMessageBytes, 'w')}, 2, 0, false},
      {"a program path larger than a message", {{std::string(si::kMaxMessageBytes, 'p'), "a"}, "/w"}, 1, 1, true},
  };
  for (const auto& c : cases) {
    // No case expects 99, so a count that was never written shows up.
    std::size_t dropped = 99;
    auto out = si::cut_to_fit(c.in, &dropped);
    EXPECT_EQ(out.args.size(), c.kept) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_EQ(out.cwd == c.in.cwd, c.cwd_kept) << c.name;
    auto msg = si::encode(out);
    ASSERT_TRUE(msg.ok()) << c.name;
    // The limit holds for the body, so the four length bytes are taken off first.
    EXPECT_LE(msg->size() - 4, si::kMaxMessageBytes) << c.name;
  }
}

}  // namespace

// The per-user instance lock on a real file system, held by this process and
// by a child process: who holds it, what a refused program is told, and that
// the lock ends with its holder.
#include "core/state/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/foundation_state.h"

namespace hollin {
namespace {

using test::TempDataHome;

// A child process that takes the lock as `program` and keeps it until the
// test closes its pipe (or kills it).
class ChildHolder {
 public:
  ChildHolder(const std::filesystem::path& path, const std::string& program) {
    int ready[2], hold[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      auto lock = InstanceLock::acquire(path, program);
      char byte = lock ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(hold[0], &byte, 1);  // returns when the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    locked_ = byte == 'y';
  }
  ~ChildHolder() { release(); }

  pid_t pid() const { return pid_; }
  bool locked() const { return locked_; }

  void release() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    release();
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool locked_ = false;
};

TEST(InstanceLock, LivesInTheApplicationDirectory) {
  TempDataHome home;
  EXPECT_EQ(instance_lock_path(), home.app_dir() / "instance.lock");
  EXPECT_TRUE(std::filesystem::is_directory(home.app_dir()));
}

TEST(InstanceLock, HolderWritesItsNameAndPidOwnerOnly) {
  TempDataHome home;
  auto lock = InstanceLock::acquire(instance_lock_path(), "hollin-agent");
  ASSERT_TRUE(lock.has_value()) << lock.error().message;
  EXPECT_EQ(test::read_file(instance_lock_path()),
            "hollin-agent " + std::to_string(::getpid()) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(instance_lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The holder's link state rides on a second line, rewritten in place: the
// first line never changes, and a shorter state leaves nothing behind.
TEST(InstanceLock, HolderPublishesItsLinkOnASecondLine) {
  TempDataHome home;
  auto lock = InstanceLock::acquire(instance_lock_path(), "hollin-agent");
  ASSERT_TRUE(lock.has_value()) << lock.error().message;
  const std::string first = "hollin-agent " + std::to_string(::getpid()) + "\n";
  lock->publish_link("disconnected: Connection refused");
  EXPECT_EQ(test::read_file(instance_lock_path()), first + "disconnected: Connection refused\n");
  EXPECT_EQ(current_holder(instance_lock_path()),
            (LockHolder{"hollin-agent", ::getpid(), "disconnected: Connection refused"}));
  lock->publish_link("connected");
  EXPECT_EQ(test::read_file(instance_lock_path()), first + "connected\n");
  lock->publish_link("error: two\nlines");
  EXPECT_EQ(current_holder(instance_lock_path())->link, "error: two lines");
}

TEST(InstanceLock, SecondTakerInAnotherProcessIsToldWhoHoldsIt) {
  TempDataHome home;
  ChildHolder child(instance_lock_path(), "hollin-agent");
  ASSERT_TRUE(child.locked());

  auto second = InstanceLock::acquire(instance_lock_path(), "hollin-app");
  ASSERT_FALSE(second.has_value());
  LockHolder expected{"hollin-agent", child.pid(), ""};
  EXPECT_EQ(second.error().holder, expected);
  EXPECT_EQ(second.error().message, "Another Hollin instance is running: hollin-agent (pid " +
                                        std::to_string(child.pid()) + ")");
  EXPECT_EQ(current_holder(instance_lock_path()), expected);
  // The refused taker did not overwrite the holder's line.
  EXPECT_EQ(test::read_file(instance_lock_path()),
            "hollin-agent " + std::to_string(child.pid()) + "\n");
}

TEST(InstanceLock, SecondTakerInThisProcessIsRefusedToo) {
  TempDataHome home;
  auto first = InstanceLock::acquire(instance_lock_path(), "hollin-app");
  ASSERT_TRUE(first.has_value());
  auto second = InstanceLock::acquire(instance_lock_path(), "hollin-agent");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "Another Hollin instance is running: hollin-app (pid " +
                                        std::to_string(::getpid()) + ")");
}

TEST(InstanceLock, EndsWithItsHolderEvenAKilledOne) {
  TempDataHome home;
  {
    auto first = InstanceLock::acquire(instance_lock_path(), "hollin-app");
    ASSERT_TRUE(first.has_value());
  }
  EXPECT_EQ(current_holder(instance_lock_path()), std::nullopt);
  EXPECT_TRUE(InstanceLock::acquire(instance_lock_path(), "hollin-app").has_value());

  ChildHolder child(instance_lock_path(), "hollin-agent");
  ASSERT_TRUE(child.locked());
  child.kill();
  // The stale line stays in the file, but it names nobody who holds the lock.
  EXPECT_EQ(current_holder(instance_lock_path()), std::nullopt);
  auto after = InstanceLock::acquire(instance_lock_path(), "hollin-app");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(test::read_file(instance_lock_path()),
            "hollin-app " + std::to_string(::getpid()) + "\n");
}

TEST(InstanceLock, MovedLockStaysHeldUntilItsLastOwnerEnds) {
  TempDataHome home;
  std::optional<InstanceLock> moved;
  {
    auto first = InstanceLock::acquire(instance_lock_path(), "hollin-agent");
    ASSERT_TRUE(first.has_value());
    moved.emplace(std::move(*first));
  }
  EXPECT_TRUE(current_holder(instance_lock_path()).has_value());
  moved.reset();
  EXPECT_EQ(current_holder(instance_lock_path()), std::nullopt);
}

TEST(InstanceLock, HolderLinesThatCannotBeReadNameAnUnknownProgram) {
  // A holder that had not written its line yet, or a file someone edited.
  struct Row {
    std::string content;
    LockHolder holder;
  };
  const Row rows[] = {
      {"", {}},
      {"hollin-agent\n", {}},
      {"hollin-agent x12\n", {}},
      {"hollin-agent -3\n", {}},
      {"my program 77\nextra\n", {"my program", 77, "extra"}},
      // A second line still being written is left out.
      {"my program 77\nconnec", {"my program", 77, ""}},
  };
  for (const auto& row : rows) {
    TempDataHome home;
    ChildHolder child(instance_lock_path(), "placeholder");
    ASSERT_TRUE(child.locked());
    test::write_file(instance_lock_path(), row.content);
    auto refused = InstanceLock::acquire(instance_lock_path(), "hollin-app");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().holder, row.holder) << row.content;
    EXPECT_EQ(refused.error().message,
              "Another Hollin instance is running: " + describe(row.holder))
        << row.content;
  }
  EXPECT_EQ(describe(LockHolder{}), "an unknown program");
}

TEST(InstanceLock, FileThatCannotBeOpenedIsAFailureNotAHolder) {
  TempDataHome home;
  auto missing = home.root() / "no-such-dir" / "instance.lock";
  auto refused = InstanceLock::acquire(missing, "hollin-agent");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().holder, std::nullopt);
  EXPECT_EQ(refused.error().message,
            "Failed to lock " + missing.string() + ": No such file or directory");
  EXPECT_EQ(current_holder(missing), std::nullopt);
}

}  // namespace
}  // namespace hollin

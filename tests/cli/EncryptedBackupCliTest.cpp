// Runs the built tarsen program on encrypted copies of the demo backup, one per layout, and checks
// what a user relies on: the same records as from the unencrypted backup, one line and exit 1 for
// a wrong password with nothing written, the backup unchanged and no decrypted copy left in the
// temporary folder, Ctrl-C included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/EncryptedBackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/make-demo-backup/DemoBackup.h"

extern char** environ;

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;

constexpr char kPassword[] = "correct horse battery";

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program with stdin from /dev/null, stdout and stderr into files of `scratch`, and
// the environment plus `env`.
pid_t Start(const fs::path& scratch, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(TARSEN_CLI_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const fs::path outPath = scratch / "stdout.txt";
  const fs::path errPath = scratch / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(TARSEN_CLI_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

RunResult Finish(const fs::path& scratch, pid_t pid) {
  RunResult result;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFileBytes(scratch / "stdout.txt");
  result.err = ReadFileBytes(scratch / "stderr.txt");
  return result;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Path, size and modification time of everything below `root`.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const fs::path& root) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                    entry.last_write_time()};
  }
  return files;
}

// Relative path to content of every file below `root`.
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = ReadFileBytes(entry.path());
  }
  return files;
}

class EncryptedBackupCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = std::make_unique<fixtures::TempDir>("tarsen-encrypted-cli-test");
    setenv("TARSEN_HOME", (Root() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (Root() / "data").c_str(), 1);
    fs::create_directories(Tmp());
    const fs::path backups = Root() / "backups";
    s_demo = demo::BuildDemoBackup(backups / "plain-db");
    const std::vector<fixtures::BackupFile> files = fixtures::ReadManifestDbBackup(s_demo.folder);
    fixtures::BackupDevice device;
    device.deviceName = s_demo.deviceName;
    fixtures::BuildMbdbBackup(backups / "plain-mbdb", files, device);
    fixtures::BuildEncryptedManifestDbBackup(backups / "encrypted-db", files, device);
    fixtures::BuildEncryptedMbdbBackup(backups / "encrypted-mbdb", files, device);
    fixtures::WriteFileBytes(PasswordFile(), std::string(kPassword) + "\n");
    fixtures::WriteFileBytes(Root() / "wrong-password", "not it\n");
  }
  static void TearDownTestSuite() { s_root.reset(); }

  static const fs::path& Root() { return s_root->path(); }
  static fs::path Tmp() { return Root() / "tmp"; }
  static fs::path PasswordFile() { return Root() / "password"; }
  static std::string Backup(const char* name) { return (Root() / "backups" / name).string(); }

  static RunResult Run(const std::vector<std::string>& args,
                       std::map<std::string, std::string> env = {}) {
    env["TMPDIR"] = Tmp().string();
    if (!env.count("TARSEN_BACKUP_PASSWORD")) env["TARSEN_BACKUP_PASSWORD"] = "";
    return Finish(Root(), Start(Root(), args, env));
  }

  static inline std::unique_ptr<fixtures::TempDir> s_root;
  static inline demo::DemoBackup s_demo;
};

TEST_F(EncryptedBackupCliTest, EachLayoutGivesExactlyWhatTheUnencryptedBackupGives) {
  struct Pair {
    const char* plain;
    const char* encrypted;
  };
  for (const Pair& pair :
       {Pair{"plain-db", "encrypted-db"}, Pair{"plain-mbdb", "encrypted-mbdb"}}) {
    SCOPED_TRACE(pair.encrypted);
    const std::string plain = Backup(pair.plain);
    const std::string encrypted = Backup(pair.encrypted);
    const auto before = Snapshot(encrypted);
    const std::vector<std::vector<std::string>> commands = {
        {"scan", "BACKUP", "--json"},
        {"show", "BACKUP", "--category", "sms", "--json"},
        {"show", "BACKUP", "--category", "contacts"},
        {"show", "BACKUP", "--category", "calls", "--deleted-only", "--json"},
        {"export", "BACKUP", "--lang", "en", "--out"},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + " " + command[2]);
      std::map<std::string, std::string> outputs;
      for (const std::string& folder : {plain, encrypted}) {
        std::vector<std::string> args = command;
        args[1] = folder;
        const fs::path out = Root() / "exports" / fs::path(folder).filename();
        if (args.back() == "--out") args.push_back(out.string());
        args.push_back("--password-file");
        args.push_back(PasswordFile().string());
        RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string text = Replaced(r.out, out.string(), "OUT");
        if (command[0] == "export") {
          for (const auto& [name, bytes] : Contents(out)) text += name + "\n" + bytes;
          fs::remove_all(out);
        }
        // Exports are named after the backup folder.
        text = Replaced(Replaced(text, folder, "BACKUP"), fs::path(folder).filename(), "NAME");
        outputs[folder] = text;
        EXPECT_TRUE(fs::is_empty(Tmp())) << "decrypted copies left behind";
      }
      EXPECT_EQ(outputs[encrypted], outputs[plain]);
      if (command[0] == "scan") {
        // The comparison means something only with records (deleted ones too) in the categories.
        for (const demo::DemoCategory& category : s_demo.categories) {
          EXPECT_NE(outputs[plain].find("\"name\":\"" + category.name + "\""), std::string::npos);
        }
        EXPECT_EQ(CountOf(outputs[plain], "\"status\":\"found\""), s_demo.categories.size())
            << outputs[plain];
      }
    }
    EXPECT_EQ(Snapshot(encrypted), before);
  }
}

TEST_F(EncryptedBackupCliTest, PasswordComesFromFileOrVariableAndAWrongOneWritesNothing) {
  const std::string backup = Backup("encrypted-db");
  const fs::path out = Root() / "never-written";
  const std::string wrong = (Root() / "wrong-password").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string message;  // the whole stderr
  };
  const std::vector<Case> kCases = {
      {"wrong password",
       {"export", backup, "--out", out.string(), "--password-file", wrong},
       {},
       1,
       "tarsen export: wrong backup password\n"},
      {"wrong password in the variable",
       {"scan", backup},
       {{"TARSEN_BACKUP_PASSWORD", "not it"}},
       1,
       "tarsen scan: wrong backup password\n"},
      {"no password and no terminal",
       {"show", backup, "--category", "sms"},
       {},
       1,
       "tarsen show: the backup is encrypted: give its password with --password-file FILE or "
       "TARSEN_BACKUP_PASSWORD\n"},
      {"unreadable password file",
       {"scan", backup, "--password-file", (Root() / "nope").string()},
       {},
       1,
       "tarsen scan: cannot read the password file '" + (Root() / "nope").string() +
           "': No such file or directory\n"},
      {"password from the variable",
       {"scan", backup},
       {{"TARSEN_BACKUP_PASSWORD", kPassword}},
       0,
       ""},
      {"the file wins over the variable",
       {"scan", backup, "--password-file", PasswordFile().string()},
       {{"TARSEN_BACKUP_PASSWORD", "not it"}},
       0,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RunResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
    if (c.status == 1) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(Tmp()));
  }
  EXPECT_FALSE(fs::exists(out));
  // The password on the command line is refused outright.
  RunResult onCommandLine = Run({"scan", backup, "--password", kPassword});
  EXPECT_EQ(onCommandLine.status, 2);
  EXPECT_EQ(onCommandLine.err.find(kPassword), std::string::npos);
}

TEST_F(EncryptedBackupCliTest, BackupsSaysWhichAreEncrypted) {
  RunResult r = Run({"backups", "--root", (Root() / "backups").string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"plain-db", "plain-mbdb", "encrypted-db", "encrypted-mbdb"}) {
    SCOPED_TRACE(name);
    const bool encrypted = std::string(name).rfind("encrypted", 0) == 0;
    const std::string expected = std::string("\"encrypted\":") + (encrypted ? "true" : "false") +
                                 ",\"folder\":\"" + Backup(name) + "\"";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  }
  RunResult table = Run({"backups", "--root", Backup("encrypted-mbdb")});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find(" encrypted "), std::string::npos) << table.out;
}

TEST_F(EncryptedBackupCliTest, UnlockingShowsProgressOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string backup = Backup("encrypted-mbdb");
  const std::string password = PasswordFile().string();
  const pid_t pid = fork();
  if (pid == 0) {
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, 0);
    dup2(quiet, 1);
    dup2(slave, 2);
    close(master);
    execl(TARSEN_CLI_BINARY, TARSEN_CLI_BINARY, "scan", backup.c_str(), "--category", "sms",
          "--password-file", password.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string drawn;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const size_t unlocking = drawn.find("unlocking backup [");
  ASSERT_NE(unlocking, std::string::npos) << drawn;
  EXPECT_NE(drawn.find("100%", unlocking), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find(kPassword), std::string::npos);
}

TEST_F(EncryptedBackupCliTest, CtrlCLeavesNoDecryptedCopies) {
  const fs::path out = Root() / "interrupted";
  const pid_t pid = Start(Root(),
                          {"export", Backup("encrypted-db"), "--out", out.string(),
                           "--password-file", PasswordFile().string()},
                          {{"TMPDIR", Tmp().string()}});
  // Interrupt once decrypted copies exist.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(Tmp())) {
      if (entry.path().filename().string().rfind("tarsen-decrypted-", 0) == 0 &&
          !fs::is_empty(entry.path())) {
        seen = true;
      }
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGINT);
  RunResult r = Finish(Root(), pid);
  ASSERT_TRUE(seen) << "no decrypted copy appeared";
  // A run that ended before the signal arrived exits 0; an interrupted one 130.
  EXPECT_TRUE(r.status == 130 || r.status == 0) << r.status << " " << r.err;
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

}  // namespace
}  // namespace tarsen

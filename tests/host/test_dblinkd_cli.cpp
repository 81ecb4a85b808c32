// dblinkd's command line, start-up, shutdown and re-import.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store_open.h"
#include "test_dblinkd_harness.h"

using namespace harness;
using namespace plx;

namespace {

TEST(DblinkdCli, HelpAndRefusedStarts) {
  std::string dir = TempDir(), out, err;
  WriteFile(dir + "/short", "fifteen-chars-x\n");
  WriteFile(dir + "/token", "a-token-of-twenty-chars\n");
  WriteFile(dir + "/seed.json", R"({"packages": [{"PackageId": 1}, {"PackageId": 2, "Colour": "red"}]})");
  Daemon taken;  // holds an admin port
  ASSERT_TRUE(taken.Start());
  const std::string db = dir + "/x.db", ok = "127.0.0.1:0";
  struct Case { std::vector<std::string> args; int rc; const char* message; };
  const Case cases[] = {
      {{"--help"}, 0, "--port-file"},
      {{"--db", db}, 2, "--listen is required"},
      {{"--db", db, "--listen", "127.0.0.1"}, 2, "expected HOST:PORT"},
      {{"--db", db, "--listen", "127.0.0.1:70000"}, 2, "expected HOST:PORT"},
      {{"--bogus"}, 2, "unknown argument '--bogus'"},
      {{"--db", db, "--listen", ok, "--idle-timeout", "x"}, 2, "expected a number"},
      {{"--db", db, "--listen", ok, "--admin-listen", ok}, 2, "--admin-token-file"},
      {{"--db", db, "--listen", ok, "--admin-listen", ok, "--admin-token-file", dir + "/short"}, 1,
       "has 15 characters; it needs at least 16"},
      {{"--db", db, "--listen", ok, "--admin-listen", "127.0.0.1:" + std::to_string(taken.adminPort),
        "--admin-token-file", dir + "/token"}, 1, "cannot listen on 127.0.0.1:"},
      {{"--db", db, "--listen", ok, "--seed", dir + "/seed.json"}, 1, "packages[1].Colour: unknown field"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {PLX_DBLINKD_BIN, "--port-file", dir + "/ports"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunProgram(argv, &out, &err), c.rc) << c.message;
    EXPECT_NE((c.rc ? err : out).find(c.message), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(dir + "/ports"), "");  // a start that failed never says it listens
  EXPECT_LE(CountRows(db, "packages"), 0);  // and a bad seed imported nothing
}

// SIGTERM under load: every reply given is whole, the idle connection is closed, the
// port file says what listens; the data is there on the next start, which SIGINT stops.
TEST(DblinkdCli, PortFileAndCleanStops) {
  Daemon d;
  Json seed = SampleSeed();
  ASSERT_TRUE(d.Start(&seed, false));
  EXPECT_EQ(ReadFile(d.dir + "/ports"), "requester=" + std::to_string(d.port) + "\nadmin=0\n");
  Client idle;
  ASSERT_TRUE(idle.Connect(d.port));
  std::atomic<int> ok{0}, bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      Client c;
      std::string rec;
      for (int32_t s = c.Connect(d.port) ? kDbOk : -1; s != -1;) {  // -1: closed by the stop
        s = c.Read(kTablePackage, kOpGetFirst, 4, U32(0), &rec);
        if (s != -1) (s == kDbOk && rec.size() == 395 ? ok : bad)++;
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(5000), 0) << d.Log();
  for (auto& t : threads) t.join();
  EXPECT_GT(ok.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(idle.PeerClosed());
  EXPECT_NE(d.Log().find("stopped"), std::string::npos);

  // Again, with the admin API off loopback, which it warns of.
  ASSERT_TRUE(d.Start(nullptr, false, {"--admin-listen", "0.0.0.0:0", "--admin-token-file", d.dir + "/token"}));
  EXPECT_NE(d.adminPort, 0);
  EXPECT_NE(d.Log().find("not on loopback, without TLS"), std::string::npos) << d.Log();
  std::string rec;
  ASSERT_TRUE(idle.Connect(d.port));
  ASSERT_EQ(idle.Read(kTablePackage, kOpGetFirst, 4, U32(0), &rec), kDbOk);
  EXPECT_STREQ(Rec<PackageRecord>(rec).Name, "Office 97");
  d.Signal(SIGINT);
  EXPECT_EQ(d.Wait(), 0);
}

TEST(DblinkdCli, ImportingTheSameDocumentTwiceLeavesTheSameRows) {
  Daemon d;
  Json seed = SampleSeed();
  // Targeting rows and tasks without a RecordId are known by their natural key.
  seed["package_users"].push_back({{"ServerId", 1}, {"PackageId", 20}, {"Scheduled", 1}, {"TargetKind", 5}, {"TargetName", "STAFF"}});
  seed["tasks"].push_back({{"ServerId", 1}, {"PackageId", 20}, {"TaskType", 1}, {"TaskName", "MORE.FST"}});
  ASSERT_TRUE(d.Start(&seed, true));
  const std::string before = DatabaseDigest(d.db);
  std::string body;
  ASSERT_EQ(AdminRequest(d.adminPort, "POST", "/import", Daemon::kToken, seed.dump(), body), 200) << body;
  EXPECT_EQ(DatabaseDigest(d.db), before);
  EXPECT_EQ(CountRows(d.db, "package_users") * 10 + CountRows(d.db, "tasks"), 94);
  // A changed row replaces the one with its key.
  seed["package_users"].back()["SourceRef"] = 5;
  ASSERT_EQ(AdminRequest(d.adminPort, "POST", "/import", Daemon::kToken, seed.dump(), body), 200) << body;
  EXPECT_EQ(CountRows(d.db, "package_users", "TargetName='STAFF' AND SourceRef=5"), 1);
  EXPECT_EQ(CountRows(d.db, "package_users"), 9);
}

TEST(DblinkdCli, PasswordsNeverReachTheLog) {
  struct Case {
    const char* db;
    const char* shown;
  } cases[] = {
      {"/var/lib/dblinkd/plx.db", "/var/lib/dblinkd/plx.db"},
      {"postgresql://db.example/plx", "postgresql://db.example/plx"},
      {"postgresql://plx@db.example:5432/plx", "postgresql://plx@db.example:5432/plx"},
      {"postgresql://plx:s3cr:t@db.example:5432/plx", "postgresql://plx:***@db.example:5432/plx"},
      {"postgres://plx@db/plx?password=s3cret&sslmode=require", "postgres://plx@db/plx?password=***&sslmode=require"},
      {"postgres://plx:a@db/plx?sslmode=require&password=b", "postgres://plx:***@db/plx?sslmode=require&password=***"},
      {"postgres://db/plx?oldpassword=x", "postgres://db/plx?oldpassword=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(dblink::DatabaseForLog(c.db), c.shown) << c.db;
}

}  // namespace

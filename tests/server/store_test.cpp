// The SQLite store: tables made from the schema, the group-committing writer (acknowledged only after commit,
// a failing job rolled back alone), record statements and rule evaluation on a record's values.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "records/record.hpp"
#include "records/table.hpp"
#include "store/writer.hpp"

namespace quillo::server {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, named with a fresh id so runs cannot share a
// database. The schema covers every non-date field type and puts a unique index on "name".
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillo-store-" + generate_id());
    fs::create_directories(dir_);
    path_ = (dir_ / "data.db").string();
    schema_ = Schema::parse(R"({"collections":[{"name":"items","fields":[
        {"name":"name"},{"name":"qty","type":"number"},{"name":"done","type":"bool"},{"name":"tags","type":"list"},
        {"name":"meta","type":"json"}],"indexes":[{"fields":["name"],"unique":true}]}]})");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Counts rows through whichever connection is passed in, so the count reflects what that
  // connection can see.
  std::int64_t count(Db& db) {
    auto s = db.prepare("SELECT COUNT(*) FROM items");
    s.step();
    return s.int64(0);
  }

  fs::path dir_;
  std::string path_;
  Schema schema_;
};

TEST_F(StoreTest, RecordsRoundTripThroughTheirColumns) {
  // The lambda is given the writer's connection to prepare the database; here ensure_tables
  // creates the tables from the schema.
  Writer writer(path_, [&](Db& db) { ensure_tables(db, schema_); });
  const Collection& c = *schema_.find("items");
  nlohmann::json r = blank_record(c, "abcdefghijklmno", now_text());
  r["name"] = "riz";
  r["qty"] = 2.5;
  r["done"] = true;
  r["tags"] = {"a", "b"};
  r["meta"] = {{"k", {1, 2}}};
  std::promise<std::exception_ptr> done;
  // submit takes the job and a completion callback that receives a null exception_ptr on success.
  // The promise lets the test block until the job is acknowledged.
  writer.submit([&](Db& db) { insert_record(db, c, r); }, [&](std::exception_ptr e) { done.set_value(e); });
  ASSERT_EQ(done.get_future().get(), nullptr);
  Db reader(path_, true);
  auto back = find_record(reader, c, "abcdefghijklmno");
  ASSERT_TRUE(back);
  // Comparing the whole record shows that lists, JSON, bools and fractional numbers all survive
  // storage and reading back through their columns.
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(find_record(reader, c, "abcdefghijklmnx"));
}

// Eight threads each submit 100 jobs, and every tenth job uses the name "dup", which gives 80 such
// jobs. The unique index lets the first of them commit and refuses the other 79. That leaves 800 -
// 80 + 1 = 721 successes, and the row count must equal them exactly.
TEST_F(StoreTest, ConcurrentJobsAreAcknowledgedOnlyOnceCommittedAndFailuresStayAlone) {
  Writer writer(path_, [&](Db& db) { ensure_tables(db, schema_); });
  const Collection& c = *schema_.find("items");
  constexpr int kThreads = 8, kPerThread = 100;
  std::atomic<int> ok{0}, failed{0}, invisible_at_ack{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Db reader(path_, true);
      for (int i = 0; i < kPerThread; ++i) {
        // Every tenth job reuses a name: the unique index refuses it, and only that job is rolled back.
        std::string name = (i % 10 == 9) ? "dup" : "n" + std::to_string(t) + "_" + std::to_string(i);
        std::string id = generate_id();
        nlohmann::json r = blank_record(c, id, now_text());
        r["name"] = name;
        std::promise<std::exception_ptr> p;
        // The record is captured by value because the loop's copy goes out of scope before the job
        // runs; c refers into schema_, which outlives the writer.
        writer.submit([&c, r](Db& db) { insert_record(db, c, r); },
                      [&](std::exception_ptr e) { p.set_value(e); });
        // Waiting on each acknowledgement before submitting the next job keeps at most one job per
        // thread in flight.
        if (p.get_future().get()) {
          ++failed;
        } else {
          ++ok;
          // Acknowledged means committed: another connection sees it at once.
          if (!find_record(reader, c, id)) ++invisible_at_ack;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const int dups = kThreads * (kPerThread / 10);
  EXPECT_EQ(failed.load(), dups - 1);
  EXPECT_EQ(ok.load(), kThreads * kPerThread - dups + 1);
  EXPECT_EQ(invisible_at_ack.load(), 0);
  Db reader(path_, true);
  EXPECT_EQ(count(reader), ok.load());
}

// All 300 jobs are queued without waiting. stop must still run every one of them, and a job
// submitted after stop is completed with an exception instead of running.
TEST_F(StoreTest, StopFinishesSubmittedJobs) {
  std::atomic<int> completed{0};
  {
    Writer writer(path_, [&](Db& db) { ensure_tables(db, schema_); });
    const Collection& c = *schema_.find("items");
    for (int i = 0; i < 300; ++i) {
      nlohmann::json r = blank_record(c, generate_id(), now_text());
      r["name"] = "n" + std::to_string(i);
      writer.submit([&c, r](Db& db) { insert_record(db, c, r); },
                    [&](std::exception_ptr e) {
                      if (!e) ++completed;
                    });
    }
    writer.stop();
    std::promise<std::exception_ptr> late;
    writer.submit([](Db&) {}, [&](std::exception_ptr e) { late.set_value(e); });
    EXPECT_NE(late.get_future().get(), nullptr);
  }
  // This check runs after the writer's destructor, so every completion callback has already fired.
  EXPECT_EQ(completed.load(), 300);
  Db reader(path_, true);
  EXPECT_EQ(count(reader), 300);
}

// The first writer is closed at the end of the block. Reopening with a schema that has two more
// fields must add them as columns, and the existing row then reads 0 and "" for them.
TEST_F(StoreTest, NewSchemaFieldsBecomeColumnsWithDefaults) {
  {
    Writer writer(path_, [&](Db& db) { ensure_tables(db, schema_); });
    const Collection& c = *schema_.find("items");
    std::promise<std::exception_ptr> p;
    writer.submit([&](Db& db) { insert_record(db, c, blank_record(c, "abcdefghijklmno", now_text())); },
                  [&](std::exception_ptr e) { p.set_value(e); });
    ASSERT_EQ(p.get_future().get(), nullptr);
  }
  Schema wider = Schema::parse(R"({"collections":[{"name":"items","fields":[
      {"name":"name"},{"name":"qty","type":"number"},{"name":"done","type":"bool"},{"name":"tags","type":"list"},
      {"name":"meta","type":"json"},{"name":"extra","type":"number"},{"name":"label"}],
      "indexes":[{"fields":["label"]}]}]})");
  Writer writer(path_, [&](Db& db) { ensure_tables(db, wider); });
  Db reader(path_, true);
  auto r = find_record(reader, *wider.find("items"), "abcdefghijklmno");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["extra"], 0);
  EXPECT_EQ((*r)["label"], "");
}

// The record is never inserted: record_matches evaluates the condition against the record's own
// values through the alias r. An empty condition is always true, an unset bool compares as 0, and
// "id" is available like any other field.
TEST_F(StoreTest, ConditionsAreEvaluatedOnARecordsValues) {
  Writer writer(path_, [&](Db& db) { ensure_tables(db, schema_); });
  const Collection& c = *schema_.find("items");
  Db reader(path_, true);
  nlohmann::json r = blank_record(c, "abcdefghijklmno", now_text());
  r["name"] = "riz";
  r["qty"] = 3;
  struct Case {
    std::string condition;
    std::vector<SqlValue> params;
    bool expected;
  };
  const Case cases[] = {
      {"", {}, true},
      {"r.\"name\" = ?", {std::string("riz")}, true},
      {"r.\"name\" = ?", {std::string("mil")}, false},
      {"r.\"qty\" > ? AND r.\"done\" = 0", {std::int64_t{2}}, true},
      {"r.\"id\" = ?", {std::string("abcdefghijklmno")}, true},
  };
  for (const auto& k : cases)
    EXPECT_EQ(record_matches(reader, c, r, k.condition, k.params), k.expected) << k.condition;
}

// The column after "table." in a UNIQUE constraint error is the field reported; any other message
// falls back to "id".
TEST(UniqueViolation, NamesTheField) {
  EXPECT_EQ(unique_violation_field("step: UNIQUE constraint failed: users.email"), "email");
  EXPECT_EQ(unique_violation_field("step: UNIQUE constraint failed: stock.id"), "id");
  EXPECT_EQ(unique_violation_field("something else"), "id");
}

}  // namespace
}  // namespace quillo::server

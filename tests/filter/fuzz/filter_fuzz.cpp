// libFuzzer entry for the filter and sort compiler: any input must give an Error or SQL that SQLite prepares
// and runs with exactly the bound parameters. The first byte picks filter or sort and the table alias.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../fixture.hpp"

using namespace quillo::filter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static testing::Db db;
  static const Context plain = [] {
    Context ctx = testing::fixture_context({{"id", "u1"}, {"roles", {"a", 1, true, nullptr}}, {"n", 2.5}});
    ctx.body = {{"title", "x"}, {"tags", nlohmann::json::array({"q"})}};
    return ctx;
  }();
  static const Context aliased = [] {
    Context ctx = plain;
    ctx.table_alias = "rec";
    return ctx;
  }();
  const bool sort = data[0] & 1;
  const Context& ctx = (data[0] & 2) ? aliased : plain;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Result result = sort ? compile_sort(text, ctx) : compile_filter(text, ctx);
  if (auto compiled = std::get_if<Compiled>(&result)) {
    try {
      if (sort) {
        if (!compiled->sql.empty()) db.ids("", compiled->params, ctx.table_alias, compiled->sql);
      } else {
        db.ids(compiled->sql, compiled->params, ctx.table_alias);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "SQLite refused compiled SQL: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}

// Records routes. Reads run on the calling I/O thread's read connection; writes run as jobs on the single
// writer, where the access policy's write checks see the same state the write commits on.
#include "records/records_api.hpp"

#include <algorithm>
#include <set>

#include "app/app.hpp"
#include "records/filter_context.hpp"
#include "records/record.hpp"
#include "records/table.hpp"

namespace quillo::server {
namespace {

constexpr int kMaxPerPage = 1000;
constexpr int kDefaultPerPage = 30;
constexpr const char* kLockedMessage = "Only superusers can perform this action.";

const Collection& collection_of(App& app, const Request& req) {
  const Collection* c = app.schema().find(req.params.at("collection"));
  if (!c) throw ApiError{404, "Missing collection context.", nlohmann::json::object()};
  return *c;
}

// Go's strconv.Atoi: optional sign and decimal digits only.
int parse_int(const std::optional<std::string>& text, int fallback) {
  if (!text) return fallback;
  const std::string& s = *text;
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size() ||
      !std::all_of(s.begin() + static_cast<long>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw bad_request();
  if (s.size() - i > 9) return s[0] == '-' ? -1 : std::numeric_limits<int>::max();
  return std::stoi(s);
}

// Go's strconv.ParseBool.
bool parse_bool(const std::optional<std::string>& text) {
  if (!text) return false;
  static const std::set<std::string> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (kTrue.count(*text)) return true;
  if (kFalse.count(*text)) return false;
  throw bad_request();
}

// The `fields` whitelist: top-level names and "*"; nested selections and modifiers are not supported and keep
// the whole top-level value.
struct FieldsFilter {
  bool all = true;
  std::set<std::string> names;
  explicit FieldsFilter(const std::optional<std::string>& text) {
    if (!text || text->empty()) return;
    all = false;
    std::size_t start = 0;
    while (start <= text->size()) {
      std::size_t comma = text->find(',', start);
      std::string item = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      item.erase(0, item.find_first_not_of(" \t"));
      item.erase(item.find_last_not_of(" \t") + 1);
      auto cut = item.find_first_of(".:");
      if (cut != std::string::npos) item.resize(cut);
      if (item == "*") all = true;
      if (!item.empty()) names.insert(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  void apply(nlohmann::json& record) const {
    if (all) return;
    for (auto it = record.begin(); it != record.end();) {
      if (!names.count(it.key()))
        it = record.erase(it);
      else
        ++it;
    }
  }
};

nlohmann::json client_record(App& app, const Collection& c, const Request& req, const nlohmann::json& record,
                             const FieldsFilter& fields) {
  nlohmann::json out = public_record(c, record);
  app.policy().redact(c, req.auth, out);
  if (req.query_value("expand") && !req.query_value("expand")->empty())
    out["expand"] = nlohmann::json::object();
  fields.apply(out);
  return out;
}

void refuse_request_refs(const Request& req, const std::string& text) {
  if (req.auth.superuser) return;
  if (text.find("@collection.") != std::string::npos)
    throw forbidden("Only superusers can filter by @collection.");
  if (text.find("@request.") != std::string::npos) throw forbidden("Only superusers can filter by @request.");
}

quillo::filter::Compiled compile_or_400(const quillo::filter::Result& r) {
  if (std::holds_alternative<quillo::filter::Error>(r)) throw bad_request();
  return std::get<quillo::filter::Compiled>(r);
}

void throw_verdict(const Verdict& v, Action action) {
  switch (v.kind) {
    case Verdict::Allow:
      return;
    case Verdict::Locked:
      throw forbidden(kLockedMessage);
    case Verdict::Denied:
      if (action == Action::Create) throw bad_request("Failed to create record.");
      throw not_found();
    case Verdict::Invalid:
      throw ApiError{400, action == Action::Create ? "Failed to create record." : "Failed to update record.",
                     v.errors};
  }
}

bool is_unique_violation(const DbError& e) {
  return e.extended_code == SQLITE_CONSTRAINT_PRIMARYKEY || e.extended_code == SQLITE_CONSTRAINT_UNIQUE;
}

// Coroutine bodies stay minimal (GCC 12 mishandles some locals of coroutines): the work is done by the plain
// functions below, and a coroutine only waits for the writer.
asio::awaitable<Response> ready(Response r) {
  co_return r;
}

struct WritePlan {
  // Runs before the job is submitted, off the writer (the policy's prepare step); may be empty.
  std::function<asio::awaitable<void>()> before;
  Writer::Job job;
  std::function<void()> after_commit;
  std::function<Response()> respond;
};

asio::awaitable<Response> run_plan(App& app, std::shared_ptr<WritePlan> plan) {
  if (plan->before) {
    // Named, not a temporary inside the co_await: GCC 12 mishandles temporaries of awaited calls.
    asio::awaitable<void> step = plan->before();
    co_await std::move(step);
  }
  co_await app.write(plan->job, plan->after_commit);
  co_return plan->respond();
}

Response list_records(App& app, Request& req) {
  const Collection& c = collection_of(app, req);
  int page = std::max(1, parse_int(req.query_value("page"), 1));
  int per_page = parse_int(req.query_value("perPage"), kDefaultPerPage);
  if (per_page <= 0) per_page = kDefaultPerPage;
  per_page = std::min(per_page, kMaxPerPage);
  bool skip_total = parse_bool(req.query_value("skipTotal"));
  FieldsFilter fields(req.query_value("fields"));

  if (app.policy().locked(c, Action::List, req.auth)) throw forbidden(kLockedMessage);
  ReadAccess access = app.policy().read(c, Action::List, req.auth);
  if (access.locked) throw forbidden(kLockedMessage);

  std::string where;
  std::vector<SqlValue> params;
  if (!access.condition.empty()) {
    where = "(" + access.condition + ")";
    params = access.params;
  }
  auto ctx = filter_context(c, req.auth);
  std::string filter = req.query_value("filter").value_or("");
  if (!filter.empty()) {
    refuse_request_refs(req, filter);
    auto compiled = compile_or_400(quillo::filter::compile_filter(filter, ctx));
    where += (where.empty() ? "(" : " AND (") + compiled.sql + ")";
    auto p = to_sql_params(compiled.params);
    params.insert(params.end(), p.begin(), p.end());
  }
  std::string order;
  std::vector<SqlValue> order_params;
  std::string sort = req.query_value("sort").value_or("");
  if (!sort.empty()) {
    refuse_request_refs(req, sort);
    auto compiled = compile_or_400(quillo::filter::compile_sort(sort, ctx));
    order = compiled.sql;
    order_params = to_sql_params(compiled.params);
  }

  const std::string from =
      " FROM " + quote_ident(c.table()) + " AS " + kTableAlias + (where.empty() ? "" : " WHERE " + where);
  Db& db = app.reader();
  nlohmann::json items = nlohmann::json::array();
  {
    std::string sql = "SELECT " + select_columns(c) + from + (order.empty() ? "" : " ORDER BY " + order) +
                      " LIMIT ? OFFSET ?";
    auto s = db.prepare(sql);
    s.bind_all(params);
    s.bind_all(order_params, static_cast<int>(params.size()) + 1);
    int next = static_cast<int>(params.size() + order_params.size()) + 1;
    s.bind(next, static_cast<std::int64_t>(per_page));
    s.bind(next + 1, static_cast<std::int64_t>(page - 1) * per_page);
    while (s.step()) items.push_back(client_record(app, c, req, read_record(c, s), fields));
  }
  std::int64_t total_items = -1, total_pages = -1;
  if (!skip_total) {
    auto s = db.prepare("SELECT COUNT(*)" + from);
    s.bind_all(params);
    s.step();
    total_items = s.int64(0);
    total_pages = (total_items + per_page - 1) / per_page;
  }
  // Built by hand to keep the reference key order: items, page, perPage, totalItems, totalPages.
  Response r;
  r.body = "{\"items\":" + items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ",\"page\":" + std::to_string(page) + ",\"perPage\":" + std::to_string(per_page) +
           ",\"totalItems\":" + std::to_string(total_items) +
           ",\"totalPages\":" + std::to_string(total_pages) + "}";
  return r;
}

Response view_record(App& app, Request& req) {
  const Collection& c = collection_of(app, req);
  FieldsFilter fields(req.query_value("fields"));
  if (app.policy().locked(c, Action::View, req.auth)) throw forbidden(kLockedMessage);
  ReadAccess access = app.policy().read(c, Action::View, req.auth);
  if (access.locked) throw forbidden(kLockedMessage);
  auto record = find_record(app.reader(), c, req.params.at("id"), access.condition, access.params);
  if (!record) throw not_found();
  return Response::json(client_record(app, c, req, *record, fields));
}

ApiError not_unique(const char* message, const DbError& e) {
  return ApiError{400,
                  message,
                  {{unique_violation_field(e.what()),
                    {{"code", "validation_not_unique"}, {"message", "Value must be unique."}}}}};
}

// The state a write shares between the request and the writer thread.
struct WriteState {
  App& app;
  const Collection& c;
  Request& req;  // alive until the response is built: the router awaits the handler
  FieldsFilter fields;
  nlohmann::json body;
  std::string id;
  std::string now;
  nlohmann::json record;
  nlohmann::json prepared = nlohmann::json::object();  // the policy's prepare step, for its check
};

// What the policy's prepare step sees of a create or update; the stored record is read only if it asks.
WritePreparation preparation(const std::shared_ptr<WriteState>& st, Action action) {
  std::function<std::optional<nlohmann::json>()> read_stored = [st]() -> std::optional<nlohmann::json> {
    if (st->id.empty()) return std::nullopt;
    return find_record(st->app.reader(), st->c, st->id);
  };
  return {action, st->c, st->req.auth, st->body, st->id, std::move(read_stored), st->prepared};
}

std::shared_ptr<WritePlan> plan_for(std::shared_ptr<WriteState> st, const char* action) {
  auto plan = std::make_shared<WritePlan>();
  plan->after_commit = [st, action] { st->app.feed().publish({&st->c, action, st->record}); };
  plan->respond = [st] {
    return Response::json(client_record(st->app, st->c, st->req, st->record, st->fields));
  };
  return plan;
}

asio::awaitable<Response> create_record(App& app, Request& req) {
  const Collection& c = collection_of(app, req);
  if (app.policy().locked(c, Action::Create, req.auth)) throw forbidden(kLockedMessage);
  auto st = std::make_shared<WriteState>(
      WriteState{app, c, req, FieldsFilter(req.query_value("fields")), req.json_body(), {}, now_text(), {}});
  auto given = st->body.find("id");
  if (given != st->body.end() && !given->is_null())
    st->id = given->is_string() ? given->get<std::string>() : given->dump();
  if (st->id.empty()) {
    st->id = generate_id();
  } else {
    auto error = check_id(st->id);
    if (error) throw ApiError{400, "Failed to create record.", {{"id", *error}}};
  }
  st->record = blank_record(c, st->id, st->now);
  apply_body(c, st->body, st->record);

  auto plan = plan_for(st, "create");
  plan->before = [st] { return st->app.policy().prepare(preparation(st, Action::Create)); };
  plan->job = [st](Db& db) {
    WriteCheck check{Action::Create, st->c, st->req.auth, db, st->body, nullptr, st->record, &st->prepared};
    throw_verdict(st->app.policy().check(check), Action::Create);
    try {
      insert_record(db, st->c, st->record);
    } catch (const DbError& e) {
      if (!is_unique_violation(e)) throw;
      throw not_unique("Failed to create record.", e);
    }
  };
  return run_plan(app, plan);
}

asio::awaitable<Response> update_record_route(App& app, Request& req) {
  const Collection& c = collection_of(app, req);
  if (app.policy().locked(c, Action::Update, req.auth)) throw forbidden(kLockedMessage);
  auto st = std::make_shared<WriteState>(WriteState{app,
                                                    c,
                                                    req,
                                                    FieldsFilter(req.query_value("fields")),
                                                    req.json_body(),
                                                    req.params.at("id"),
                                                    now_text(),
                                                    {}});
  auto given = st->body.find("id");
  if (given != st->body.end() && !(given->is_string() && given->get<std::string>() == st->id)) {
    throw ApiError{
        400,
        "Failed to update record.",
        {{"id",
          {{"code", "validation_pk_change"}, {"message", "The record primary key cannot be changed."}}}}};
  }
  auto plan = plan_for(st, "update");
  plan->before = [st] { return st->app.policy().prepare(preparation(st, Action::Update)); };
  plan->job = [st](Db& db) {
    auto old = find_record(db, st->c, st->id);
    if (!old) throw not_found();
    st->record = *old;
    apply_body(st->c, st->body, st->record);
    st->record["updated"] = st->now;
    WriteCheck check{Action::Update, st->c, st->req.auth, db, st->body, &*old, st->record, &st->prepared};
    throw_verdict(st->app.policy().check(check), Action::Update);
    try {
      update_record(db, st->c, st->record);
    } catch (const DbError& e) {
      if (!is_unique_violation(e)) throw;
      throw not_unique("Failed to update record.", e);
    }
  };
  return run_plan(app, plan);
}

asio::awaitable<Response> delete_record_route(App& app, Request& req) {
  const Collection& c = collection_of(app, req);
  if (app.policy().locked(c, Action::Delete, req.auth)) throw forbidden(kLockedMessage);
  auto st = std::make_shared<WriteState>(WriteState{
      app, c, req, FieldsFilter(std::nullopt), nlohmann::json::object(), req.params.at("id"), {}, {}});
  auto plan = plan_for(st, "delete");
  plan->respond = [] { return Response::no_content(); };
  plan->job = [st](Db& db) {
    auto old = find_record(db, st->c, st->id);
    if (!old) throw not_found();
    st->record = *old;
    WriteCheck check{Action::Delete, st->c, st->req.auth, db, st->body, &*old, st->record};
    throw_verdict(st->app.policy().check(check), Action::Delete);
    delete_record(db, st->c, st->id);
  };
  return run_plan(app, plan);
}

}  // namespace

void register_records_routes(App& app) {
  const std::string base = "/api/collections/{collection}/records";
  app.router().add("GET", base, [&app](Request& r) { return ready(list_records(app, r)); });
  app.router().add("GET", base + "/{id}", [&app](Request& r) { return ready(view_record(app, r)); });
  app.router().add("POST", base, [&app](Request& r) { return create_record(app, r); });
  app.router().add("PATCH", base + "/{id}", [&app](Request& r) { return update_record_route(app, r); });
  app.router().add("DELETE", base + "/{id}", [&app](Request& r) { return delete_record_route(app, r); });
}

}  // namespace quillo::server

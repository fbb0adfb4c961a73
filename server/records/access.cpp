// The rule-driven access policy and the filter context it shares with the records API.
#include "records/access.hpp"

#include <iostream>

#include "records/filter_context.hpp"
#include "records/record.hpp"
#include "records/table.hpp"

namespace quillo::server {

quillo::filter::Context filter_context(const Collection& c, const Auth& auth, const nlohmann::json& body) {
  quillo::filter::Context ctx;
  ctx.field = [&c](std::string_view name) -> std::optional<quillo::filter::FieldInfo> {
    const Field* f = c.field(name);
    if (!f || f->hidden) return std::nullopt;
    quillo::filter::FieldType t = quillo::filter::FieldType::Text;
    switch (f->type) {
      case FieldType::Number:
        t = quillo::filter::FieldType::Number;
        break;
      case FieldType::Bool:
        t = quillo::filter::FieldType::Bool;
        break;
      case FieldType::Date:
        t = quillo::filter::FieldType::Date;
        break;
      case FieldType::Json:
        t = quillo::filter::FieldType::Json;
        break;
      case FieldType::List:
        t = quillo::filter::FieldType::MultiText;
        break;
      default:
        break;
    }
    return quillo::filter::FieldInfo{f->name, t};
  };
  ctx.auth = auth.filter_value();
  ctx.body = body;
  ctx.now = now_text();
  ctx.table_alias = std::string(kTableAlias);
  return ctx;
}

std::vector<SqlValue> to_sql_params(const std::vector<quillo::filter::Param>& params) {
  std::vector<SqlValue> out;
  out.reserve(params.size());
  for (const auto& p : params) std::visit([&](const auto& v) { out.emplace_back(v); }, p);
  return out;
}

const Rule& RulePolicy::rule_for(const Collection& c, Action action) {
  switch (action) {
    case Action::List:
      return c.list_rule;
    case Action::View:
      return c.view_rule;
    case Action::Create:
      return c.create_rule;
    case Action::Update:
      return c.update_rule;
    case Action::Delete:
      return c.delete_rule;
  }
  return c.list_rule;
}

ReadAccess RulePolicy::compile_rule(const Collection& c, const Rule& rule, const Auth& auth,
                                    const nlohmann::json& body) {
  ReadAccess access;
  if (auth.superuser) return access;
  if (!rule) {
    access.locked = true;
    return access;
  }
  if (rule->empty()) return access;
  auto ctx = filter_context(c, auth, body);
  auto result = quillo::filter::compile_filter(*rule, ctx);
  if (auto* err = std::get_if<quillo::filter::Error>(&result)) {
    std::cerr << "quillo-server: the rule of " << c.name << " does not compile (" << err->message
              << "); treating it as locked\n";
    access.locked = true;
    return access;
  }
  auto& compiled = std::get<quillo::filter::Compiled>(result);
  access.condition = std::move(compiled.sql);
  access.params = to_sql_params(compiled.params);
  return access;
}

ReadAccess RulePolicy::read(const Collection& c, Action action, const Auth& auth) const {
  return compile_rule(c, rule_for(c, action), auth);
}

asio::awaitable<void> AccessPolicy::prepare(WritePreparation) const {
  co_return;
}

Verdict RulePolicy::check(WriteCheck& w) const {
  // Create: the would-be record; update and delete: the stored record, as the reference server evaluates
  // them.
  ReadAccess access = compile_rule(w.collection, rule_for(w.collection, w.action), w.auth, w.body);
  if (access.locked) return Verdict::locked();
  const nlohmann::json& subject = w.action == Action::Create || !w.old_record ? w.record : *w.old_record;
  if (!record_matches(w.db, w.collection, subject, access.condition, access.params)) return Verdict::denied();
  return Verdict::allow();
}

void RulePolicy::redact(const Collection& c, const Auth& auth, nlohmann::json& record) const {
  if (!c.is_auth || auth.superuser) return;
  if (record.value("emailVisibility", false)) return;
  if (!auth.guest() && auth.id() == record.value("id", std::string())) return;
  record.erase("email");
}

bool RulePolicy::can_see(Db& db, const Collection& c, const Auth& auth, const nlohmann::json& record,
                         bool topic_is_record) const {
  ReadAccess access = compile_rule(c, topic_is_record ? c.view_rule : c.list_rule, auth);
  if (access.locked) return false;
  return record_matches(db, c, record, access.condition, access.params);
}

}  // namespace quillo::server

// The filter compiler's view of a collection: its declared, non-hidden fields (and id, created, updated) by
// name, the caller as `@request.auth`, the body as `@request.body`, and now. Shared by client filters and
// sorts (records_api.cpp) and by access rules (access.cpp).
#pragma once

#include <quillo/filter/filter.hpp>

#include "http/request.hpp"
#include "schema/schema.hpp"
#include "store/db.hpp"

namespace quillo::server {

quillo::filter::Context filter_context(const Collection& c, const Auth& auth,
                                       const nlohmann::json& body = nullptr);

// Filter parameters as bindable SQL values.
std::vector<SqlValue> to_sql_params(const std::vector<quillo::filter::Param>& params);

}  // namespace quillo::server

// The records routes under /api/collections/{collection}/records: list, view, create, update (PATCH with
// modifiers) and delete, with the protocol's paging, filters, sorts, errors and `fields` whitelist.
#pragma once

namespace quillo::server {

class App;
void register_records_routes(App& app);

}  // namespace quillo::server

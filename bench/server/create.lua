-- wrk script: each request creates one quickIncomes record with a fresh 15-character id, as the interface does.
local alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

function init(args)
  math.randomseed(os.time() * 1000 + (seed or 0))
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
end

local function new_id()
  local t = {}
  for i = 1, 15 do
    local k = math.random(1, 36)
    t[i] = alphabet:sub(k, k)
  end
  return table.concat(t)
end

function request()
  local body = '{"id":"' .. new_id() .. '","description":"Vente: 1 x riz","amount":500,' ..
               '"businessId":"benchbusiness01","workspaceId":"benchworkspace1","isDeleted":false}'
  return wrk.format(nil, nil, nil, body)
end

function done(summary, latency, requests)
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.timeout
  io.write(string.format("CREATES %d %d %.0f\n", summary.requests, errors, summary.requests / (summary.duration / 1e6)))
end

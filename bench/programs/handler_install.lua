-- n coroutines, each started and resumed with 1 once: a handler installed
-- around one perform that it resumes.
local n = tonumber(arg[1])
local acc = 0
for _ = 1, n do
  local body = coroutine.create(function()
    return coroutine.yield()
  end)
  coroutine.resume(body)
  local _, value = coroutine.resume(body, 1)
  acc = acc + value
end
print(acc)

-- n yields of one coroutine, each resumed with the yielded number plus one:
-- a perform resumed by its handler.
local n = tonumber(arg[1])
local body = coroutine.create(function()
  local acc = 0
  for _ = 1, n do
    acc = coroutine.yield(acc)
  end
  return acc
end)

local _, value = coroutine.resume(body)
while coroutine.status(body) ~= "dead" do
  _, value = coroutine.resume(body, value + 1)
end
print(value)

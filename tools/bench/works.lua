-- The works of the benchmark command (scripts/bench) in Lua 5.4: the same
-- loops as works.xpc, "lua5.4 works.lua WORK N", printing the result.
local work, n = arg[1], tonumber(arg[2]) or 0

local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end

local works = {}
function works.fib(n) return fib(n) end
function works.loop(n)
  local s = 0
  for i = 1, n do s = s + i end
  return s
end
function works.arrays(n)
  local a = {}
  for i = 1, n do a[i] = false end
  for i = 1, n do a[i] = i end
  local s = 0
  for i = 1, n do s = s + a[i] end
  return s
end
function works.aadd(n)
  local a = {}
  for i = 1, n do a[#a + 1] = i end
  return #a
end
function works.churn(n)
  local x
  for i = 1, n do x = {i, "x"} end
  return x[1]
end
function works.eval(n)
  local b = function(x) return x + 1 end
  local s = 0
  for i = 1, n do s = b(s) end
  return s
end
function works.text(n)
  local t, j, k = "abcdefghijklmnopqrstuvwxyz", 1, 0
  for i = 1, n do
    local u = string.sub(t, j, j + 4) .. "-"
    k = k + #u
    j = j + 1
    if j > 20 then j = 1 end
  end
  return k
end
function works.append(n)
  local s = ""
  for i = 1, n do s = s .. "x" end
  return #s
end
function works.memory(n)
  local a = {}
  for i = 1, n do a[#a + 1] = {i, tostring(i) .. "abcdefghij"} end
  return #a
end
function works.empty() return 0 end

print((works[work] or works.empty)(n))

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
function works.mixed(n)
  local s = 0
  for i = 1, n do
    if i % 3 == 0 then s = s + i else s = s - 1 end
  end
  return s
end
function works.strings(n)
  local t, i, j, k = "the quick brown fox jumps over the lazy dog", 0, 1, 0
  while i < n do
    i = i + 1
    local c = string.sub(t, j, j + 2)
    if c == "the" then
      k = k + 7
    elseif c > "pqr" then
      k = k + #c
    elseif string.find("aeiou", string.sub(c, 2, 2), 1, true) then
      k = k + 2
    elseif string.sub(c, 1, 2) == " b" then
      k = k + 5
    elseif c ~= "fox" then
      k = k - 1
    end
    j = j + 1
    if j > 41 then j = 1 end
  end
  return k
end
-- INT (toward zero, nudged by one part in 2^52 below 2^52) and ROUND(x, 2)
-- (half away from zero) as the run-time computes them.
local function int(x)
  if math.abs(x) >= 4503599627370496.0 then return x end
  local y = x * 1.0000000000000002
  if y >= 0 then return math.floor(y) else return math.ceil(y) end
end
local function round2(x)
  local y = x * 100
  if y >= 0 then return math.floor(y + 0.5) / 100 else return math.ceil(y - 0.5) / 100 end
end
function works.doubles(n)
  local x, s = 0.5, 0
  for i = 1, n do
    x = x * 1.5 + 0.25
    if x > 1000 then x = x / 997 end
    s = s + int(x) + round2(x) - math.min(x, 10) + math.max(math.abs(x - 500), 1)
  end
  return int(s)
end
function works.empty() return 0 end

print((works[work] or works.empty)(n))

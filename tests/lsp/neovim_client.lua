-- Neovim's own LSP client, headless, against zem-lsp: it opens a program,
-- waits for the diagnostics, asks for completion, definition and the outline,
-- and writes one line for each thing it got to $ZEM_OUT.
local lines = {}
local function put(...)
  table.insert(lines, table.concat({ ... }, "|"))
end

local function finish(status)
  local file = assert(io.open(os.getenv("ZEM_OUT"), "w"))
  file:write(table.concat(lines, "\n"), "\n")
  file:close()
  vim.cmd(status == 0 and "qall!" or "cquit!")
end

-- The one answer of the one client, or the error.
local function ask(buffer, method, params)
  local answers, err = vim.lsp.buf_request_sync(buffer, method, params, 10000)
  assert(answers, method .. ": " .. tostring(err))
  local _, answer = next(answers)
  assert(answer and not answer.err, method .. ": " .. vim.inspect(answer))
  return answer.result
end

local function symbols(list, depth)
  for _, symbol in ipairs(list or {}) do
    put("symbol", depth, symbol.name, symbol.kind)
    symbols(symbol.children, depth + 1)
  end
end

local ok, fault = pcall(function()
  vim.cmd("edit " .. vim.fn.fnameescape(os.getenv("ZEM_FILE")))
  local buffer = vim.api.nvim_get_current_buf()
  local client = vim.lsp.start_client({
    name = "zem-lsp",
    cmd = { os.getenv("ZEM_LSP") },
    root_dir = vim.fn.fnamemodify(os.getenv("ZEM_FILE"), ":h"),
  })
  assert(client, "the client did not start")
  vim.lsp.buf_attach_client(buffer, client)

  assert(vim.wait(15000, function()
    return #vim.diagnostic.get(buffer) > 0
  end, 20), "no diagnostics came")
  for _, d in ipairs(vim.diagnostic.get(buffer)) do
    put("diagnostic", d.lnum, d.col, d.severity, d.source, d.code)
  end

  local uri = vim.uri_from_bufnr(buffer)
  local function at(line, character)
    return { textDocument = { uri = uri }, position = { line = line, character = character } }
  end
  -- Inside "if", on its empty line.
  local completion = ask(buffer, "textDocument/completion", at(4, 0))
  for _, item in ipairs(completion.items or completion) do
    put("completion", item.label)
  end
  -- On the name the call uses, the method defined after it.
  local definition = ask(buffer, "textDocument/definition", at(6, 16))
  if definition[1] then
    definition = definition[1]
  end
  put("definition", definition.range.start.line, definition.range.start.character)
  symbols(ask(buffer, "textDocument/documentSymbol", { textDocument = { uri = uri } }), 0)

  vim.lsp.stop_client(client)
  vim.wait(5000, function()
    return vim.lsp.client_is_stopped(client)
  end, 20)
end)
if not ok then
  put("fault", tostring(fault))
end
finish(ok and 0 or 1)

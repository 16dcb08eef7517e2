// End-to-end check of sarvel-desktop with the official MCP TypeScript SDK:
// connects over stdio, lists the tools and calls each of them against a
// search stub and a page server on 127.0.0.1, in this same process.
//
//   node sdk_client.mjs /path/to/sarvel-desktop
//
// Exits 0 when every check passes, 1 otherwise (the failed check on stderr),
// 77 when the SDK is not installed.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Without the SDK installed (`npm ci` in this directory) the check is
// skipped: exit status 77, which ctest reports as skipped.
let Client, StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch {
  console.log('skipped: @modelcontextprotocol/sdk is not installed (run npm ci in tests/e2e)');
  process.exit(77);
}

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node sdk_client.mjs SARVEL_BINARY');
  process.exit(2);
}

const page = (title, words) =>
  `<!doctype html><html><head><title>${title}</title>` +
  `<meta name="description" content="About ${title}"></head>` +
  `<body><nav>menu</nav><main><h1>${title}</h1><p>${words}</p></main></body></html>`;

let base = '';
const searches = [];
const stub = http.createServer((req, res) => {
  const url = new URL(req.url, base);
  if (req.method === 'POST' && url.pathname === '/api/search') {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      searches.push({ auth: req.headers.authorization, ua: req.headers['user-agent'], body: JSON.parse(body) });
      const result = (n, score) => ({
        title: `Result ${n}`,
        link: `${base}/page/${n}`,
        snippet: `Snippet ${n}`,
        source: 'stub',
        date: null,
        position: n,
        quality_score: score,
        authority: 0.5,
        source_type: 'article',
      });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify([result(1, 0.9), result(2, 0.8)]));
    });
    return;
  }
  if (url.pathname.startsWith('/page/')) {
    const n = url.pathname.slice('/page/'.length);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(page(`Page ${n}`, `Words of page ${n}. `.repeat(40)));
    return;
  }
  if (url.pathname === '/slow') {
    setTimeout(() => {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(page('Slow', 'Late words.'));
    }, Number(url.searchParams.get('ms')));
    return;
  }
  res.writeHead(404);
  res.end('not here');
});
await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
base = `http://127.0.0.1:${stub.address().port}`;

const home = mkdtempSync(join(tmpdir(), 'sarvel-e2e-'));
mkdirSync(join(home, '.sarvel'));
writeFileSync(join(home, '.sarvel', '.installed'), '1.1.1');

const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin', SARVEL_URL: base, SARVEL_API_KEY: 'srv_e2e_key' },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => (stderr += chunk));

const client = new Client({ name: 'sarvel-e2e', version: '1.0.0' });
const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

let failed = false;
try {
  await client.connect(transport);
  const child = transport._process;  // to read the exit status at the end

  assert.equal(client.getServerVersion()?.name, 'sarvel-mcp');
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  await client.ping();

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ['extract_multiple_webpages', 'extract_webpage_content', 'google_search', 'research_topic'],
  );
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.ok(tool.description, tool.name);
  }

  const search = await client.callTool({ name: 'google_search', arguments: { query: 'stub query' } });
  assert.notEqual(search.isError, true);
  assert.match(text(search), /Result 1/);
  assert.equal(searches.at(-1).auth, 'Bearer srv_e2e_key');
  assert.equal(searches.at(-1).ua, 'sarvel-desktop/1.1.1');
  assert.equal(searches.at(-1).body.query, 'stub query');

  const single = await client.callTool({
    name: 'extract_webpage_content',
    arguments: { url: `${base}/page/7`, full_content: true },
  });
  assert.notEqual(single.isError, true);
  assert.match(text(single), /Page 7/);
  assert.match(text(single), /Words of page 7/);

  const missing = await client.callTool({ name: 'extract_webpage_content', arguments: { url: "http://127.0.0.1:1/refused" } });
  assert.equal(missing.isError, true, text(missing));
  assert.match(text(missing), /^Extraction error: /);

  const multiple = await client.callTool({
    name: 'extract_multiple_webpages',
    arguments: { urls: [`${base}/page/1`, `${base}/page/2`] },
  });
  assert.notEqual(multiple.isError, true);
  assert.match(text(multiple), /Page 1[\s\S]*Page 2/);

  const research = await client.callTool({ name: 'research_topic', arguments: { topic: 'stub topic' } });
  assert.notEqual(research.isError, true);
  assert.match(text(research), /stub topic/);
  assert.match(text(research), /Page 1|Result 1/);

  const badArgs = await client.callTool({ name: 'google_search', arguments: {} });
  assert.equal(badArgs.isError, true);
  assert.match(text(badArgs), /^failed to deserialize parameters: /);

  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => e.code === -32602);

  // Ten calls at once all come back, each with its own page.
  const many = await Promise.all(
    Array.from({ length: 10 }, (_, i) =>
      client.callTool({ name: 'extract_webpage_content', arguments: { url: `${base}/page/${i}` } }),
    ),
  );
  many.forEach((result, i) => assert.match(text(result), new RegExp(`Page ${i}\\b`)));

  // An aborted call is cancelled with notifications/cancelled; the server
  // keeps serving and never answers it.
  const abort = new AbortController();
  const cancelled = client.callTool(
    { name: 'extract_webpage_content', arguments: { url: `${base}/slow?ms=600` } },
    undefined,
    { signal: abort.signal },
  );
  setTimeout(() => abort.abort('test'), 100);
  await assert.rejects(cancelled);
  await client.ping();
  await new Promise((resolve) => setTimeout(resolve, 800));

  await client.close();
  const status = child.exitCode ?? (await new Promise((resolve) => child.once('exit', resolve)));
  assert.equal(status, 0, 'exit status after the client closed');
  console.log('sdk e2e: all checks passed');
} catch (error) {
  failed = true;
  console.error('sdk e2e FAILED:', error);
  console.error('server stderr:\n' + stderr);
  await client.close().catch(() => {});
} finally {
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

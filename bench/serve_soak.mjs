// Soak test of the MCP server over stdio: 10,000 tools/call requests over one
// connection with 200 in flight, half searches against a loopback search
// stub and half page extractions against a loopback page server. Checks that
// every request is answered exactly once, that standard output holds only
// JSON-RPC lines, and reports resident memory after the first 1,000 answers
// and at the end, and the open descriptor count before and after.
//
//   node bench/serve_soak.mjs /path/to/sarvel-desktop [TOTAL=10000] [IN_FLIGHT=200]
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const binary = process.argv[2];
const total = Number(process.argv[3] ?? 10000);
const inFlight = Number(process.argv[4] ?? 200);

const stub = createServer((req, res) => {
  if (req.url.startsWith('/api/search')) {
    req.resume();
    req.on('end', () => setTimeout(() => {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify([{ title: 'T', link: 'http://x/', snippet: 's', quality_score: 0.5,
                                authority: 0.5, source_type: 'web' }]));
    }, 5));
  } else {
    setTimeout(() => {
      res.setHeader('content-type', 'text/html');
      res.end('<html><head><title>Page</title></head><body><h1>Hi</h1><p>' + 'word '.repeat(200) + '</p></body></html>');
    }, 5);
  }
});
await new Promise((ok) => stub.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${stub.address().port}`;

const home = mkdtempSync(join(tmpdir(), 'sarvel-soak-'));
const child = spawn(binary, [], {
  env: { ...process.env, HOME: home, SARVEL_URL: base, SARVEL_API_KEY: 'srv_soak', SARVEL_LOG: 'error' },
  stdio: ['pipe', 'pipe', 'inherit'],
});

const status = (field) => {
  const line = readFileSync(`/proc/${child.pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field));
  return Number(line.split(/\s+/)[1]);
};
const fds = () => readdirSync(`/proc/${child.pid}/fd`).length;

let buffer = '';
const waiting = new Map();
const answered = new Map();
let badLines = 0;
child.stdout.on('data', (chunk) => {
  buffer += chunk;
  let nl;
  while ((nl = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, nl);
    buffer = buffer.slice(nl + 1);
    let message;
    try { message = JSON.parse(line); } catch { badLines++; continue; }
    if (message.jsonrpc !== '2.0') badLines++;
    answered.set(message.id, (answered.get(message.id) ?? 0) + 1);
    const resolve = waiting.get(message.id);
    waiting.delete(message.id);
    if (resolve) resolve(message);
  }
});
const send = (id, method, params) => new Promise((resolve) => {
  waiting.set(id, resolve);
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
});

await send(0, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'soak', version: '1' } });
child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
const fdsBefore = fds();

let next = 1;
let done = 0;
let rssAfterFirstThousand = 0;
let errors = 0;
const started = process.hrtime.bigint();
async function worker() {
  while (next <= total) {
    const id = next++;
    const params = id % 2
      ? { name: 'google_search', arguments: { query: `q${id}` } }
      : { name: 'extract_webpage_content', arguments: { url: `${base}/page/${id}` } };
    const answer = await send(id, 'tools/call', params);
    if (answer.error || answer.result?.isError) errors++;
    if (++done === 1000) rssAfterFirstThousand = status('VmRSS:');
  }
}
await Promise.all(Array.from({ length: inFlight }, worker));
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
const rssEnd = status('VmRSS:');
const fdsAfter = fds();
const peak = status('VmHWM:');
child.stdin.end();
const code = await new Promise((ok) => child.on('exit', ok));
stub.close();

const duplicates = [...answered.values()].filter((n) => n !== 1).length;
const missing = total + 1 - answered.size;
console.log(`requests ${total}, in flight ${inFlight}, wall ${seconds.toFixed(2)} s, ${(total / seconds).toFixed(0)} calls/s`);
console.log(`tool errors ${errors}, unanswered ${missing}, answered more than once ${duplicates}, non-protocol stdout lines ${badLines}`);
console.log(`RSS after 1,000: ${(rssAfterFirstThousand / 1024).toFixed(1)} MB, at the end: ${(rssEnd / 1024).toFixed(1)} MB (${((rssEnd / rssAfterFirstThousand - 1) * 100).toFixed(1)}%), peak ${(peak / 1024).toFixed(1)} MB`);
console.log(`open descriptors before ${fdsBefore}, after ${fdsAfter}; exit status ${code}`);
process.exit(missing || duplicates || badLines || code ? 1 : 0);

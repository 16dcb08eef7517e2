// Load and start-up figures of the MCP server over stdio, with a raw
// JSON-RPC client (no dependencies) and loopback stubs in this process.
//
//   node bench/serve_load.mjs /path/to/sarvel-desktop [ITERATIONS=5]
//
// Prints one table: spawn->initialize, idle peak memory, one page, 100 calls
// with 20 in flight against a 200 ms page server, 1,000 concurrent calls
// against 50 ms stubs (page and search), a 100 MB line and a line of 100,000
// nested arrays. Peak memory is VmHWM, threads are sampled from /proc.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const binary = process.argv[2];
const iterations = Number(process.argv[3] ?? 5);
if (!binary) {
  console.error('usage: node serve_load.mjs SARVEL_BINARY [ITERATIONS]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const status = (pid) => {
  try {
    const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (k) => Number((text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) || [])[1] || 0);
    return { hwm_mb: field('VmHWM') / 1024, threads: field('Threads') };
  } catch {
    return { hwm_mb: NaN, threads: NaN };
  }
};

// Page server and search stub; /page?ms=N answers after N ms.
const body = fs.existsSync('/work/shared/corpus/pages')
  ? null
  : '<html><head><title>t</title></head><body><p>words</p></body></html>';
const smallPage = `<!doctype html><html><head><title>Bench page</title></head><body><main><h1>Bench</h1>${'<p>Some words for the bench page. </p>'.repeat(200)}</main></body></html>`;
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const ms = Number(url.searchParams.get('ms') ?? 0);
  const answer = () => {
    if (url.pathname === '/api/search') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify([{ title: 'R', link: 'http://127.0.0.1:1/r', snippet: 's', source: null, date: null,
        position: 1, quality_score: 0.5, authority: 0.5, source_type: 'article' }]));
    } else {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(body ?? smallPage);
    }
  };
  req.resume();
  req.on('end', () => (ms > 0 ? setTimeout(answer, ms) : answer()));
});
server.maxConnections = 5000;
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;
const base = `http://127.0.0.1:${port}`;

class Server {
  constructor(extraEnv = {}) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-bench-'));
    fs.mkdirSync(path.join(this.home, '.sarvel'));
    fs.writeFileSync(path.join(this.home, '.sarvel', '.installed'), '1.1.1');
    this.started = performance.now();
    this.child = spawn(binary, [], {
      env: { HOME: this.home, PATH: process.env.PATH, SARVEL_URL: `${base}/?ms=50`.replace('/?ms=50', ''),
        SARVEL_API_KEY: 'srv_bench', ...extraEnv },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.pending = new Map();
    this.nextId = 1;
    let buffer = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const message = JSON.parse(line);
        const done = this.pending.get(message.id);
        if (done) {
          this.pending.delete(message.id);
          done(message);
        }
      }
    });
    this.exited = new Promise((r) => this.child.on('exit', (code) => r(code)));
  }
  request(method, params, rawLine) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(rawLine ? rawLine(id) : JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  }
  initialize() {
    return this.request('initialize', { protocolVersion: '2025-06-18', capabilities: {},
      clientInfo: { name: 'bench', version: '1' } });
  }
  call(name, args) {
    return this.request('tools/call', { name, arguments: args });
  }
  async close() {
    this.child.stdin.end();
    const code = await this.exited;
    fs.rmSync(this.home, { recursive: true, force: true });
    return code;
  }
}

// Samples threads and memory of a process every 5 ms while `work` runs.
async function sampled(pid, work) {
  let peakThreads = 0;
  const timer = setInterval(() => (peakThreads = Math.max(peakThreads, status(pid).threads || 0)), 5);
  const started = performance.now();
  const value = await work();
  const wall = performance.now() - started;
  clearInterval(timer);
  return { value, wall, peakThreads, hwm: status(pid).hwm_mb };
}

const rows = [];
const row = (what, figure, note = '') => rows.push({ what, figure, note });

// Start-up and idle memory.
{
  const init = [], idle = [];
  for (let i = 0; i < iterations; i++) {
    const s = new Server();
    await s.initialize();
    init.push(performance.now() - s.started);
    await s.request('tools/list', {});
    await sleep(100);
    idle.push(status(s.child.pid).hwm_mb);
    await s.close();
  }
  row('spawn -> initialize answered', `${median(init).toFixed(1)} ms`, `median of ${iterations}`);
  row('idle peak memory (VmHWM)', `${median(idle).toFixed(1)} MB`, 'after initialize + tools/list');
}

// One page, sequentially.
{
  const s = new Server();
  await s.initialize();
  const times = [];
  for (let i = 0; i < 50; i++) {
    const t = performance.now();
    const r = await s.call('extract_webpage_content', { url: `${base}/page`, full_content: true });
    if (r.error || r.result.isError) throw new Error(JSON.stringify(r));
    times.push(performance.now() - t);
  }
  row('one page (7 KB HTML), fetch + extract', `${median(times).toFixed(2)} ms`, 'median of 50, full_content');
  await s.close();
}

// 100 calls, 20 in flight, 200 ms page server.
{
  const walls = [], hwms = [];
  for (let i = 0; i < iterations; i++) {
    const s = new Server();
    await s.initialize();
    const r = await sampled(s.child.pid, async () => {
      let next = 0;
      const worker = async () => {
        while (next < 100) {
          next++;
          const a = await s.call('extract_webpage_content', { url: `${base}/page?ms=200` });
          if (a.error || a.result.isError) throw new Error(JSON.stringify(a));
        }
      };
      await Promise.all(Array.from({ length: 20 }, worker));
    });
    walls.push(r.wall / 1000);
    hwms.push(r.hwm);
    await s.close();
  }
  row('100 calls, 20 in flight, 200 ms pages', `${median(walls).toFixed(2)} s`, `peak memory ${median(hwms).toFixed(1)} MB`);
}

// 1,000 concurrent calls against 50 ms stubs.
for (const [label, name, args] of [
  ['page', 'extract_webpage_content', { url: `${base}/page?ms=50` }],
  ['search', 'google_search', { query: 'bench' }],
]) {
  const s = new Server(label === 'search' ? { SARVEL_URL: base } : {});
  await s.initialize();
  const r = await sampled(s.child.pid, async () => {
    const answers = await Promise.all(Array.from({ length: 1000 }, () => s.call(name, args)));
    return answers.filter((a) => !a.error && !a.result.isError).length;
  });
  row(`1,000 concurrent tools/call (${label}, 50 ms stub)`, `${(r.wall / 1000).toFixed(2)} s`,
    `${r.value}/1000 answered, peak ${r.peakThreads} threads, ${r.hwm.toFixed(1)} MB`);
  await s.close();
}

// Bad input: a 100 MB line and 100,000 nested arrays, then a ping.
{
  const s = new Server();
  await s.initialize();
  const pad = 'x'.repeat(100 * 1024 * 1024);
  const r = await sampled(s.child.pid, () =>
    s.request('ping', null, (id) => `{"jsonrpc":"2.0","id":${id},"method":"ping","params":{"pad":"${pad}"}}\n`));
  row('100 MB line (ping with a pad)', `${(r.wall / 1000).toFixed(2)} s`, `answered: ${!!r.value.result}, peak ${r.hwm.toFixed(0)} MB`);
  s.child.stdin.write('['.repeat(100000) + ']'.repeat(100000) + '\n');
  const t = performance.now();
  const ping = await s.request('ping', {});
  row('100,000 nested arrays, then ping', `${(performance.now() - t).toFixed(1)} ms`, `skipped; ping answered: ${!!ping.result}`);
  row('exit status after input closed', String(await s.close()));
}

server.close();
console.log('| measurement | figure | note |\n| --- | ---: | --- |');
for (const { what, figure, note } of rows) console.log(`| ${what} | ${figure} | ${note} |`);
process.exit(0);

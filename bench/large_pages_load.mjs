// Many large pages at once: the server's wall time and peak memory when
// several extract_multiple_webpages calls of large pages arrive together.
//
//   node bench/large_pages_load.mjs /path/to/sarvel-desktop [CALLS=3] [PAGES=5] [MB=20] [KIND=article]
//
// A loopback server in this process serves one generated page of MB
// megabytes (10^6 bytes; 67.108864 is the page client's body cap, 64 MiB)
// under distinct URLs; the server binary is driven
// over stdin with a raw JSON-RPC client. All CALLS calls of PAGES URLs each
// are written at once. Peak memory is the server's VmHWM, read from /proc
// just before its input is closed.
//
// KIND chooses the page:
//   article  paragraphs of about 150 bytes with a link and bold text, a head
//            with title and description (about 20 bytes of parse tree per byte)
//   paragraphs  short paragraphs '<p>Paragraph 123.</p>' on lines of their
//            own (about 35 bytes per byte)
//   dense    short paragraphs '<p>w123</p>' (about 50 bytes per byte)
//   tags     '<p>' repeated, the densest tree (about 70 bytes per byte)
//
// Every page must come back as a page block ("**Words:**"), not an error.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const [binary, callsArg, pagesArg, mbArg, kindArg] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node large_pages_load.mjs SARVEL_BINARY [CALLS] [PAGES] [MB] [KIND]');
  process.exit(2);
}
const calls = Number(callsArg ?? 3);
const pagesPerCall = Number(pagesArg ?? 5);
const megabytes = Number(mbArg ?? 20);
const kind = kindArg ?? 'article';

// A page of exactly `bytes` bytes (white space fills the end).
function makePage(bytes) {
  const head = '<!doctype html><html><head><title>Large page</title>' +
    '<meta name="description" content="A large page for the load bench."></head><body><main><h1>Large</h1>\n';
  const tail = '</main></body></html>\n';
  const pieces = [head];
  let size = head.length + tail.length;
  for (let i = 0; ; i++) {
    const piece = kind === 'paragraphs' ? `<p>Paragraph ${i}.</p>\n`
      : kind === 'dense' ? `<p>w${i}</p>\n`
      : kind === 'tags' ? '<p>'
      : `<p>Lorem ipsum dolor sit amet, <a href="/x/${i}">consectetur</a> adipiscing elit, sed do ` +
        `<b>eiusmod</b> tempor incididunt ut labore et dolore magna aliqua.</p>\n`;
    if (size + piece.length > bytes) break;
    pieces.push(piece);
    size += piece.length;
  }
  pieces.push(' '.repeat(Math.max(0, bytes - size)), tail);
  return Buffer.from(pieces.join(''));
}

const page = makePage(megabytes * 1e6);
const server = http.createServer((req, res) => {
  req.resume();
  res.writeHead(200, { 'content-type': 'text/html', 'content-length': page.length });
  res.end(page);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// CPU seconds (user, system) the process has used so far.
const cpuSeconds = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const tick = 100;  // USER_HZ
  return { user: Number(fields[11]) / tick, system: Number(fields[12]) / tick };
};

const hwmMb = (pid) => {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(text.match(/^VmHWM:\s+(\d+)/m)[1]) / 1024;
};

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sarvel-bench-'));
fs.mkdirSync(path.join(home, '.sarvel'));
fs.writeFileSync(path.join(home, '.sarvel', '.installed'), '1.1.1');
const child = spawn(binary, [], {
  env: { HOME: home, PATH: process.env.PATH, SARVEL_URL: base, SARVEL_API_KEY: 'srv_bench' },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const pending = new Map();
let nextId = 1;
let buffer = '';
child.stdout.setEncoding('utf8');
child.stdout.on('data', (chunk) => {
  buffer += chunk;
  let nl;
  while ((nl = buffer.indexOf('\n')) >= 0) {
    const message = JSON.parse(buffer.slice(0, nl));
    buffer = buffer.slice(nl + 1);
    pending.get(message.id)?.(message);
    pending.delete(message.id);
  }
});
const exited = new Promise((r) => child.on('exit', (code) => r(code)));
const request = (method, params) => {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
  });
};

await request('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
const idle = hwmMb(child.pid);

const started = performance.now();
const answers = await Promise.all(Array.from({ length: calls }, (_, c) => {
  const urls = Array.from({ length: pagesPerCall }, (_, p) => `${base}/page/${c}/${p}`);
  return request('tools/call', { name: 'extract_multiple_webpages', arguments: { urls } })
    .then((answer) => ({ answer, seconds: (performance.now() - started) / 1000 }));
}));
const wall = (performance.now() - started) / 1000;
const peak = hwmMb(child.pid);
const cpu = cpuSeconds(child.pid);

let extracted = 0;
for (const { answer } of answers) {
  const text = answer.result?.content?.[0]?.text ?? JSON.stringify(answer);
  extracted += (text.match(/\*\*Words:\*\* /g) ?? []).length;
  if (text.includes('**Error:**')) console.error(text.slice(0, 2000));
}
child.stdin.end();
const status = await exited;
fs.rmSync(home, { recursive: true, force: true });
server.close();

const total = calls * pagesPerCall;
console.log(`| pages | page | kind | extracted | wall | calls answered after | CPU user + system | peak RSS (VmHWM) | idle |`);
console.log(`| --- | ---: | --- | ---: | ---: | --- | ---: | ---: | ---: |`);
console.log(`| ${calls} x ${pagesPerCall} | ${(page.length / 1e6).toFixed(1)} MB | ${kind} | ${extracted}/${total} | ` +
  `${wall.toFixed(1)} s | ${answers.map((a) => a.seconds.toFixed(1) + ' s').join(', ')} | ` +
  `${cpu.user.toFixed(1)} + ${cpu.system.toFixed(1)} s | ` +
  `${peak.toFixed(0)} MB | ${idle.toFixed(0)} MB |`);
process.exit(extracted === total && status === 0 ? 0 : 1);

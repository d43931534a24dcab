'use strict';
// The test rig's S3 endpoint: s3rver (which checks only the access-key id of
// a Signature Version 4 request) behind this proxy, which recomputes every
// signature and payload hash on its own, can fail chosen requests, and logs
// one JSON line per request for the tests to read. It never logs bodies or
// the Authorization header.
//
//   node proxy.js --vectors FILE                 check the signer, then exit
//   node proxy.js --vectors FILE --directory D --log L --address-file A
//
// Control (not signed): POST /__control/ with a JSON body
//   {"failNext": {"count": N, "status": 503, "retryAfter": 1}}
//   {"failKeys": {"keys": ["bucket/key"], "status": 500, "match": "partNumber=2"}}
//     (a key "*x" names every key ending in x; only requests whose query
//     holds `match`, when given)
//   {"corruptNext": {"count": N, "mode": "truncate" | "garbage"}}
//     (the next N answers of s3rver arrive cut in half or as no XML)
//   {"stallNext": {"count": N}}
//     (the next N object reads send their head and half their body, then
//     nothing more: a connection stalled mid-download)
//   {"trickleNext": {"count": N, "bytesPerSecond": B}}
//     (the next N object reads send their body at B bytes a second, a
//     tenth of it at a time: a slow line that never quite stalls; logged
//     once the body is sent or the client gone, with the bytes sent)
//   {"hang": true}     (requests get no answer until {"hang": false}, when they go on)
//   {"refuse": true}   (every request's connection is dropped unanswered, until false)
//   {"reset": true}
// Every control's answer holds "forwarding": the requests s3rver has not yet
// answered (a killed client's last ones still land).

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');

const credentials = { S3RVER: 'S3RVER' };
const bucket = 'pilvar-test';

function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

function sha256Hex(data) {
  return crypto.createHash('sha256').update(data).digest('hex');
}

function hmac(key, text) {
  return crypto.createHmac('sha256', key).update(text, 'utf8').digest();
}

function uriEncode(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-_.~]/.test(c)) out += c;
    else out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// query: [[name, value]] decoded; headers: [[name, value]] any case.
function sign({ method, path, query, headers, payloadHash, amzDate, region, service,
  accessKeyId, secretAccessKey }) {
  const q = query.map(([n, v]) => [uriEncode(n), uriEncode(v)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([n, v]) => `${n}=${v}`).join('&');
  const byName = new Map();
  for (const [name, value] of headers) {
    const n = name.toLowerCase();
    const v = String(value).trim().replace(/[ \t]+/g, ' ');
    byName.set(n, byName.has(n) ? `${byName.get(n)},${v}` : v);
  }
  const names = [...byName.keys()].sort();
  const canonicalHeaders = names.map((n) => `${n}:${byName.get(n)}\n`).join('');
  const signedHeaders = names.join(';');
  const canonicalRequest = [method, path || '/', q, canonicalHeaders, signedHeaders, payloadHash].join('\n');
  const day = amzDate.slice(0, 8);
  const scope = `${day}/${region}/${service}/aws4_request`;
  const stringToSign = ['AWS4-HMAC-SHA256', amzDate, scope, sha256Hex(canonicalRequest)].join('\n');
  let key = hmac('AWS4' + secretAccessKey, day);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, 'aws4_request');
  const signature = crypto.createHmac('sha256', key).update(stringToSign, 'utf8').digest('hex');
  return { canonicalRequest, stringToSign, signature, signedHeaders,
    authorization: `AWS4-HMAC-SHA256 Credential=${accessKeyId}/${scope}, SignedHeaders=${signedHeaders}, Signature=${signature}` };
}

function checkVectors(file) {
  const vectors = JSON.parse(fs.readFileSync(file, 'utf8'));
  let failed = 0;
  for (const v of vectors) {
    const s = sign(v);
    for (const field of ['canonicalRequest', 'stringToSign', 'signature']) {
      if (s[field] !== v[field]) {
        failed += 1;
        console.error(`s3 proxy: vector "${v.name}": ${field} differs:\n${s[field]}\n--- expected ---\n${v[field]}`);
      }
    }
  }
  if (failed > 0 || vectors.length === 0) process.exit(1);
  return vectors.length;
}

function errorXml(code, message) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message><RequestId>proxy</RequestId></Error>`;
}

function decodeQuery(raw) {
  if (!raw) return [];
  return raw.split('&').filter((p) => p.length > 0).map((part) => {
    const eq = part.indexOf('=');
    const dec = (t) => decodeURIComponent(t.replace(/\+/g, '%20'));
    return eq < 0 ? [dec(part), ''] : [dec(part.slice(0, eq)), dec(part.slice(eq + 1))];
  });
}

// Why a request's signature does not hold, or null.
function verify(req, body, rawPath, rawQuery) {
  const auth = req.headers.authorization || '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return ['AccessDenied', 403, 'The request carries no Signature Version 4 authorization.'];
  const [, accessKeyId, day, region, service, signedHeaders, provided] = m;
  const secret = credentials[accessKeyId];
  if (secret === undefined) return ['InvalidAccessKeyId', 403, 'The access key id is unknown.'];
  const payloadHash = req.headers['x-amz-content-sha256'];
  if (!payloadHash) return ['InvalidRequest', 400, 'Missing required header for this request: x-amz-content-sha256'];
  if (payloadHash !== sha256Hex(body)) {
    return ['XAmzContentSHA256Mismatch', 400, "The provided 'x-amz-content-sha256' header does not match what was computed."];
  }
  const amzDate = req.headers['x-amz-date'] || '';
  if (amzDate.slice(0, 8) !== day) return ['SignatureDoesNotMatch', 403, 'The date of the scope is not the request date.'];
  const names = signedHeaders.split(';');
  for (const required of ['host', 'x-amz-content-sha256', 'x-amz-date']) {
    if (!names.includes(required)) return ['SignatureDoesNotMatch', 403, `The header ${required} is not signed.`];
  }
  const headers = [];
  for (const n of names) {
    if (req.headers[n] === undefined) return ['SignatureDoesNotMatch', 403, `The signed header ${n} is missing.`];
    headers.push([n, req.headers[n]]);
  }
  const expected = sign({ method: req.method, path: rawPath, query: decodeQuery(rawQuery), headers,
    payloadHash, amzDate, region, service, accessKeyId, secretAccessKey: secret });
  if (!crypto.timingSafeEqual(Buffer.from(expected.signature), Buffer.from(provided))) {
    return ['SignatureDoesNotMatch', 403,
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.'];
  }
  return null;
}

async function serve() {
  const count = checkVectors(arg('--vectors'));
  const logFile = arg('--log');
  const S3rver = require('s3rver');
  const s3 = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory: arg('--directory'),
    configureBuckets: [{ name: bucket }], vhostBuckets: false });
  const upstream = await s3.run();

  let failNext = { count: 0, status: 503, retryAfter: undefined };
  let failKeys = { keys: [], status: 500 };
  let corruptNext = { count: 0, mode: 'truncate' };
  let stallNext = { count: 0 };
  let trickleNext = { count: 0, bytesPerSecond: 4096 };
  let hang = false;
  let refuse = false;
  let held = [];
  let forwarding = 0;
  const release = () => {
    const waiting = held;
    held = [];
    waiting.forEach((go) => go());
  };
  const log = (entry) => fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const q = req.url.indexOf('?');
      const rawPath = q < 0 ? req.url : req.url.slice(0, q);
      const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
      const entry = { method: req.method, path: rawPath, query: rawQuery, bodyLength: body.length };
      const answer = (status, code, message, headers = {}) => {
        const xml = errorXml(code, message);
        res.writeHead(status, { 'Content-Type': 'application/xml', ...headers });
        // Logged before the answer leaves: a test reads the log once its
        // request returned.
        log({ ...entry, status, code, by: 'proxy' });
        res.end(req.method === 'HEAD' ? undefined : xml);
      };
      if (rawPath === '/__control/') {
        const c = JSON.parse(body.toString('utf8') || '{}');
        if (c.failNext) failNext = { status: 503, ...c.failNext };
        if (c.failKeys) failKeys = { status: 500, ...c.failKeys };
        if (c.corruptNext) corruptNext = { mode: 'truncate', ...c.corruptNext };
        if (c.stallNext) stallNext = { ...c.stallNext };
        if (c.trickleNext) trickleNext = { bytesPerSecond: 4096, ...c.trickleNext };
        if (c.hang !== undefined) hang = Boolean(c.hang);
        if (c.refuse !== undefined) refuse = Boolean(c.refuse);
        if (c.reset) {
          failNext = { count: 0, status: 503 };
          failKeys = { keys: [], status: 500 };
          corruptNext = { count: 0, mode: 'truncate' };
          stallNext = { count: 0 };
          trickleNext = { count: 0, bytesPerSecond: 4096 };
          hang = false;
          refuse = false;
        }
        if (!hang) release();
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ vectors: count, forwarding }));
        return;
      }
      if (refuse) {
        log({ ...entry, status: 0, by: 'proxy', dropped: true });
        return req.socket.destroy();
      }
      if (hang) return held.push(() => handle(body, rawPath, rawQuery, entry, answer));
      handle(body, rawPath, rawQuery, entry, answer);
    });
    const handle = (body, rawPath, rawQuery, entry, answer) => {
      // A client that gave up while held is gone.
      if (req.socket.destroyed) return;
      const refused = verify(req, body, rawPath, rawQuery);
      if (refused) return answer(refused[1], refused[0], refused[2]);
      if (failNext.count > 0) {
        failNext.count -= 1;
        const headers = failNext.retryAfter !== undefined ? { 'Retry-After': String(failNext.retryAfter) } : {};
        const code = failNext.status === 429 ? 'SlowDown' : failNext.status === 503 ? 'ServiceUnavailable' : 'InternalError';
        return answer(failNext.status, code, 'Failed on request of the test.', headers);
      }
      const key = decodeURIComponent(rawPath.slice(1));
      const named = failKeys.keys.some((k) => (k.startsWith('*') ? key.endsWith(k.slice(1)) : k === key));
      if (named && (!failKeys.match || rawQuery.includes(failKeys.match))) return answer(failKeys.status, 'InternalError', 'This key fails on request of the test.');
      forwarding += 1;
      let settled = false;
      const settle = () => {
        if (!settled) forwarding -= 1;
        settled = true;
      };
      const forward = http.request({ host: upstream.address, port: upstream.port, method: req.method,
        path: req.url, headers: req.headers }, (up) => {
        const back = [];
        up.on('data', (c) => back.push(c));
        up.on('end', () => {
          settle();
          let data = Buffer.concat(back);
          const done = { ...entry, status: up.statusCode };
          const headers = { ...up.headers };
          if (corruptNext.count > 0) {
            corruptNext.count -= 1;
            data = corruptNext.mode === 'garbage' ? Buffer.from('this is no XML') : data.subarray(0, data.length >> 1);
            headers['content-length'] = String(data.length);
            done.corrupted = corruptNext.mode;
          }
          if (stallNext.count > 0 && req.method === 'GET' && up.statusCode === 200 && data.length > 1) {
            stallNext.count -= 1;
            log({ ...done, stalled: true, responseLength: data.length >> 1 });
            res.writeHead(up.statusCode, headers);
            // The rest never comes; the client's deadline ends the request.
            return res.write(data.subarray(0, data.length >> 1));
          }
          if (trickleNext.count > 0 && req.method === 'GET' && up.statusCode === 200 && data.length > 1) {
            trickleNext.count -= 1;
            const piece = Math.max(1, Math.floor(trickleNext.bytesPerSecond / 10));
            let sent = 0;
            let logged = false;
            const note = () => {
              if (logged) return;
              logged = true;
              log({ ...done, trickled: true, responseLength: data.length, sent });
            };
            res.writeHead(up.statusCode, headers);
            const timer = setInterval(() => {
              if (res.destroyed || sent >= data.length) {
                clearInterval(timer);
                note();
                if (!res.destroyed) res.end();
                return;
              }
              res.write(data.subarray(sent, sent + piece));
              sent = Math.min(data.length, sent + piece);
            }, 100);
            res.on('close', () => {
              clearInterval(timer);
              note();
            });
            return;
          }
          done.responseLength = data.length;
          const code = /<Code>([^<]*)<\/Code>/.exec(up.statusCode >= 300 ? data.toString('utf8') : '');
          if (code) done.code = code[1];
          log(done);
          res.writeHead(up.statusCode, headers);
          res.end(data);
        });
      });
      forward.on('error', (e) => {
        settle();
        answer(502, 'BadGateway', String(e.message));
      });
      forward.end(body);
    };
  });
  server.listen(0, '127.0.0.1', () => {
    fs.writeFileSync(arg('--address-file') + '.part', String(server.address().port));
    fs.renameSync(arg('--address-file') + '.part', arg('--address-file'));
  });
}

if (arg('--directory') === undefined) {
  console.log(`s3 proxy: ${checkVectors(arg('--vectors'))} signature vectors pass`);
} else {
  serve().catch((e) => {
    console.error(`s3 proxy: ${e.stack || e}`);
    process.exit(1);
  });
}

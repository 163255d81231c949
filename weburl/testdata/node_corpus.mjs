// Prints Node's own URL answers for every file of the folders given (a fuzzer's corpus),
// in the format of gen_corpus.mjs: hex(input bytes) TAB ok|fail TAB hex(href) TAB
// hex(origin) TAB hex(hostname), one line per distinct input.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const inputs = new Map();
for (const dir of process.argv.slice(2)) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (!statSync(path).isFile()) continue;
    const bytes = readFileSync(path);
    inputs.set(bytes.toString('hex'), bytes);
  }
}

const decoder = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });
const hex = (text) => Buffer.from(text, 'utf8').toString('hex');
const lines = [];
for (const [key, bytes] of inputs) {
  let url = null;
  try {
    url = new URL(decoder.decode(bytes));
  } catch {
    url = null;
  }
  lines.push(url ? `${key}\tok\t${hex(url.href)}\t${hex(url.origin)}\t${hex(url.hostname)}`
                 : `${key}\tfail\t\t\t`);
}
process.stdout.write(lines.join('\n') + (lines.length ? '\n' : ''));

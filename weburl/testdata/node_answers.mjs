// Node's own URL answers for a map of inputs (hex key -> bytes), one line per input:
// hex(input bytes) TAB ok|fail TAB hex(href) TAB hex(origin) TAB hex(hostname). The input
// is read as a browser reads bytes: UTF-8 with replacement characters.
const decoder = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });
const hex = (text) => Buffer.from(text, 'utf8').toString('hex');

export function printAnswers(inputs) {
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
}

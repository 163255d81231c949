// Generates the differential corpus and prints Node's own URL answers for it, one line per
// input: hex(input bytes) TAB ok|fail TAB hex(href) TAB hex(origin) TAB hex(hostname).
// The corpus is deterministic: hand-picked inputs, component combinations and seeded mutations.
import { printAnswers } from './node_answers.mjs';

const hand = [
  // schemes and the text after them
  'http://example.com', 'HTTP://EXAMPLE.COM/', 'hTtPs://ExAmPlE.cOm:443/', 'a+b-c.d://x/',
  'a1:', '1a:b', ':foo', '', ' ', 'http', 'http:', 'http:/', 'http://', 'https:example.org',
  'https:/example.org', 'https:\\\\example.org\\a\\b', 'https:///\\/example.org',
  'https://////example.com///', 'ws://x', 'wss://x:443/', 'ftp://x:21/', 'http://x:80/',
  'https://x:80/', 'ws://x:443', 'ftp://x:80', 'foo://x:80', 'http://x:0/', 'http://x:65535',
  'http://x:65536', 'http://x:00080/', 'http://x:/', 'http://x:8a/', 'http://x:-1/',
  'http://x:99999999999999999999/', 'http://x: 80/', 'http://:80/', 'http://x:80:81/',
  // credentials
  'http://user@x/', 'http://user:pass@x/', 'http://:@x/', 'http://:pass@x/', 'http://user:@x/',
  'http://a@b@c/', 'http://a:b:c@d/', 'http://@x/', 'http://@/', 'http://user@/', 'http://a:b@/',
  'http://::@c@d:2', 'http://us er:pa ss@x/', 'http://ü:ß@x/', 'http://a%40b@x/',
  'http://a;b=c@x/', 'http://a[b]@x/', 'http://a/b@c/', 'http://a?b@c/', 'http://a#b@c/',
  'http://a\\b@c/', 'sc://a\\b@c/', 'sc://user:pass@host:12/p', 'sc://@/', 'sc://te@s:t@/',
  'sc://:/', 'sc://:12/', 'sc://user@/', 'file://user@host/', 'file://x:1/',
  // hosts
  'http://EXAMPLE.com./', 'http://ex%41mple.com/', 'http://exa%23mple.org/', 'http://%zz/',
  'http://%25/', 'http://a%2eb/', 'http://a%2Eb/', 'http://%/', 'http://a b/', 'http://a<b/',
  'http://a^b/', 'http://a|b/', 'http://a%00b/', 'http://a\u0000b/', 'http://a\u007fb/',
  'http://a%7fb/', 'http://a\u001fb/', 'http://a*b/', 'http://a_b/', 'http://a!$&\'()+,;=b/',
  'http://a`{}~b/', 'http://a"b/', 'http://a..b/', 'http://.a/', 'http://a./', 'http://./',
  'http://../', 'http://-a-/', 'http://ab--cd/', 'http://xn--/', 'http://xn--a/',
  'http://xn--nxasmq6b/', 'http://XN--NXASMQ6B.com/', 'http://xn--ls8h/', 'http://xn--zz-x/',
  'http://xn--abc.xn--def/', 'http://faß.de/', 'http://ÄÖÜ.de/', 'http://日本.jp/',
  'http://例え.テスト/', 'http://☕.example/', 'http://mañana.com/', 'http://ＡＢＣ.com/',
  'http://ｅｘａｍｐｌｅ。ｃｏｍ/', 'http://a\u3002b\uff0ec\uff61d/', 'http://%ef%bc%85/',
  'http://%ef%bc%85%ef%bc%94%ef%bc%91/', 'http://a\u00adb/', 'http://\u00ad/',
  'http://a\u200db/', 'http://a\u200cb/', 'http://\u0627\u200d/', 'http://\u05d0.com/',
  'http://1\u05d0.com/', 'http://\u05d0a/', 'http://a\u0300/', 'http://\u0300a/',
  'http://\u2260/', 'http://\u2474/', 'http://\u00bd/', 'http://\ufffd/', 'http://%ff/',
  'http://%c3%bc/', 'http://%C3%9C/', 'http://\u1e9e/', 'http://\u03c2/', 'http://\u0130/',
  'http://\ud83d\udca9.la/', 'http://\ud800\udc00/', 'http://\u{e0041}/', 'http://\u180e/',
  'http://a\u2028b/', 'http://\u00a0/', 'http://\u3000a/', 'http://\ufeffa/',
  'sc://ñ/', 'sc://ñ.com/', 'sc://\u0000/', 'sc:// /', 'sc://%/', 'sc://a%zz/', 'sc://[/',
  'sc://a^b/', 'sc://a|b/', 'sc://a<b/', 'sc://a\u001fb/', 'sc://a\u007fb/', 'sc://EXAMPLE/',
  'sc://a..b/', 'sc://0x7f.1/', 'sc://1.2.3.4/', 'sc://[::1]/', 'sc://[1:2]/', 'sc://\u00adx/',
  // IPv4
  'http://127.0.0.1/', 'http://0x7f.1/', 'http://0177.0.0.1/', 'http://2130706433/',
  'http://0x7f000001/', 'http://0X7F.0.0.1/', 'http://0x/', 'http://0x./', 'http://0x.0x.0/',
  'http://0/', 'http://00/', 'http://08/', 'http://09/', 'http://0.0.0.09/', 'http://08.1/',
  'http://1.2.3.4.5/', 'http://1.2.3.4./', 'http://1.2.3.4../', 'http://256.0.0.1/',
  'http://1.2.3.256/', 'http://1.2.65536/', 'http://1.2.65535/', 'http://1.16777215/',
  'http://1.16777216/', 'http://4294967295/', 'http://4294967296/', 'http://0xffffffff/',
  'http://0x100000000/', 'http://1.0x100/', 'http://foo.1/', 'http://foo.09/', 'http://foo.0x/',
  'http://foo.0xg/', 'http://1.2.3.x/', 'http://1.x.3.4/', 'http://%31.2.3.4/', 'http://%30/',
  'http://1.2.3.4%2e/', 'http://１２７.0.0.1/', 'http://0000000000000000000001/',
  'http://0x00000000000000000001/', 'http://999999999999999999999999/', 'http://1..2/',
  'http://.1/', 'http://1./', 'http://0..0x300/', 'http://abc.0x10/', 'http://abc.1e/',
  'http://123.abc/', 'file://1.2.3.4/', 'file://0x7f.1/x', 'file://09/',
  // IPv6
  'http://[::1]/', 'http://[::]/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2::3:4]/',
  'http://[::ffff:192.168.0.1]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1::]/',
  'http://[::1.2.3.4]/', 'http://[1:0:0:2::3:0]/', 'http://[2001:db8::1]/',
  'http://[2001:DB8:0:0:1:0:0:1]/', 'http://[1:0:0:0:1:0:0:0]/', 'http://[0:1:0:1:0:1:0:1]/',
  'http://[::ffff:1.2.3.4.5]/', 'http://[1:2:3]/', 'http://[:1]/', 'http://[1::1::1]/',
  'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:7::]/', 'http://[::1:2:3:4:5:6:7]/',
  'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[::1.2.3]/',
  'http://[::1.2.3.04]/', 'http://[::1.2.3.256]/', 'http://[::.1.2.3]/', 'http://[::1.]/',
  'http://[::1.2.3.4x]/', 'http://[12345::]/', 'http://[0001::]/', 'http://[1:]/',
  'http://[1:2:]/', 'http://[::1%5D/', 'http://[::%31]/', 'http://[fe80::1%25eth0]/',
  'http://[v1.x]/', 'http://[::1', 'http://::1]/', 'http://[::1]:8080/', 'http://[::1]x/',
  'http://[::1]]/', 'http://[[::1]]/', 'http://[::1]:/', 'http://x[::1]/', 'http://[]/',
  'http://[/', 'http://[ ::1]/', 'http://[::1 ]/', 'http://[\t::1]/', 'http://[::FFFF:1:2]/',
  'file://[1::8]/C:/', 'sc://[1::8]/', 'sc://[::1]:99/',
  // paths and dot segments
  'http://x/a/./b', 'http://x/a/../b', 'http://x/a/%2e/b', 'http://x/a/%2E%2e/b',
  'http://x/a/.%2e/b', 'http://x/a/%2e./b', 'http://x/..', 'http://x/../../y', 'http://x/a/b/..',
  'http://x/a/b/.', 'http://x/a/b/%2e', 'http://x/a/b/%2e%2e', 'http://x/.', 'http://x/./',
  'http://x/a/..%2f', 'http://x/a/%2e%2f', 'http://x/..a', 'http://x/a..', 'http://x/.../',
  'http://x\\a\\..\\b', 'http://x/a\\..\\b', 'sc://x/a\\..\\b', 'sc://x/a/../b', 'sc:/a/../b',
  'sc:/..', 'sc:/../..//x', 'http://x/a b', 'http://x/a%20b', 'http://x/ä', 'http://x/%',
  'http://x/%zz', 'http://x/%e2%82', 'http://x/"<>`{}|^', 'http://x/;a=b,c', 'http://x//',
  'http://x//a//b', 'http://x/a?b/../c', 'http://x/\u0001\u001f\u007f', 'http://x/\u0000',
  'http://x/[]?[]#[]', 'https://example/%?%#%', 'https://example/%25?%25#%25',
  // opaque paths
  'data:text/plain,hello world', 'javascript:alert(1)', 'mailto:x@y.z', 'urn:isbn:9780307476463',
  'a:b ?x', 'a:b #x', 'a:b  ?x', 'a:b c', 'a: b', 'a:b \t?x', 'a:\u0001\u007fä', 'a:%', 'a:"<>`',
  'a:b?c d#e f', 'a:/b c', 'sc:\\../', 'sc::a@example.net', 'lolscheme:x x#x x', 'a:b^c',
  'blob:https://a:8/x', 'blob:http://x/', 'blob:ftp://a/x', 'blob:file:///x', 'blob:foo://x/',
  'blob:not a url', 'blob:blob:https://a/', 'blob://x/y', 'blob:https://[::1]:443/',
  // non-special with hosts and paths
  'non-spec:/.//', 'non-spec:/..//', 'non-spec:/a/..//', 'non-spec:/.//p', 'non-spec://',
  'non-spec:///', 'non-spec:////', 'non-spec://x', 'non-spec://x/', 'non-spec://x?q',
  'non-spec://?q', 'non-spec://#f', 'web+demo:/.//not-a-host/', 'web+demo:/path/..//not-a-host/',
  'git://github.com/whatwg/url.git', 'ssh://user@host:22/p', 'sc://x:/', 'sc://x:0x/',
  // file
  'file:', 'file:/', 'file://', 'file:///', 'file:////', 'file://///', 'file:..', 'file:a',
  'file:/a', 'file://a', 'file:///a/../..', 'file:///C%3A/', 'file:///C%7C/', 'file://C|/',
  'file://C:/', 'file://C:', 'file://C|', 'file:/C|/', 'file:C:/', 'file:C|', 'file:c:\\x',
  'file:\\\\server\\share', 'file://localhost', 'file://localhost/', 'file://LOCALHOST/x',
  'file://loc%61lhost/', 'file://localhost./', 'file://spider///', 'file:///.//',
  'file:/.//p', 'file://example.net/C:/', 'file://host/C|/foo', 'file:///C:/../..',
  'file:///C:/..', 'file:///C|/..', 'file:///c:/a/../../b', 'file:///C:/a/./b', 'file:///1:/',
  'file:///ab:/', 'file:///C:a', 'file://ex%61mple/', 'file://%zz/', 'file://a b/',
  'file:?q', 'file:#f', 'file://x?q', 'file://x#f', 'file:///x?q#f', 'FILE:///X',
  // queries and fragments
  'http://x/?', 'http://x/?a=b&c=d', 'http://x/?a b', 'http://x/?\'"<>', 'http://x/?ä',
  'http://x/?%', 'http://x/?`{}|^', 'http://x/?\u0000\u001f\u007f', 'sc://x/?\'"<>',
  'http://x/#', 'http://x/#a b', 'http://x/#`"<>', 'http://x/#ä', 'http://x/##',
  'http://x/#%2', 'http://x/#\u0001', 'http://x?#', 'http://x#', 'http://x/?#?#',
  'http://x/#{}|^\'', 'sc:#f', 'sc:?q', 'sc:', 'sc://x#f',
  // whitespace and controls
  ' http://x/ ', '\thttp://x/\n', '\u0000http://x/\u0000', '\u001fhttp://x/\u001f',
  'ht\ttp://x/', 'http:/\n/x/', 'http://x\r\n/y', 'http://x/a\tb', 'http://x/\u000b',
  '\u000bhttp://x/', '\u007fhttp://x/', 'http://x/\u007f', ' \t\n\r\f\u0000\u0001http://x',
  'http://f:21/ b ? d # e ', 'a:\t foo.com', 'http://x/\u00a0', '\u00a0http://x/',
  'http://x/ \u0000', '\ufeffhttp://x/', 'http://\tx/', 'http://x:\t80/', 'http://x:8\n0/',
];

// Known Node 20 faults, kept so the checker's notes on them stay exercised.
hand.push('sc:/a/..', 'sc://h/a/b/../..', 'file:///a:b/../x', 'file:a:b/../x',
  'http://\u05d0\u05d1.com/', 'http://\u05d01/', 'http://\u0627\u0661/', 'http://1\u05d0/');

// Byte inputs that are not well-formed UTF-8 (Node sees them through a replacing decoder).
const handBytes = [
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xff],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xc3],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xed, 0xa0, 0x80],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xf4, 0x90, 0x80, 0x80],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xc0, 0xaf],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xe2, 0x82, 0x41],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0xf0, 0x9f, 0x92],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78, 0x2f, 0x3f, 0x80, 0x23, 0xfe],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0xff, 0x2f],
  [0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x61, 0xc3, 0x2f],
  [0x73, 0x63, 0x3a, 0x2f, 0x2f, 0xff, 0x2f],
  [0x61, 0x3a, 0xe0, 0x80, 0x80, 0xf8, 0x88, 0x80, 0x80, 0x80],
  [0x66, 0x69, 0x6c, 0x65, 0x3a, 0x2f, 0x2f, 0x2f, 0xc3, 0x28],
  [0xff, 0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x78],
];

const schemes = ['http', 'HTTPS', 'ws', 'wss', 'ftp', 'file', 'sc', 'blob', 'data', 'a+b',
  'FiLe', 'mailto'];
const afterScheme = ['://', ':', ':/', ':\\\\', ':///', ':/\\', '://\\', ':\\/'];
const userinfos = ['', 'user@', 'user:pass@', ':@', 'u:p:q@', 'a@b@', '%40@', 'ü:ß@',
  'us er@', '@', ':pass@', 'a;b=c@', 'a^|`@'];
const hosts = ['example.com', 'EXAMPLE.COM', 'ex%41mple.com', 'xn--nxasmq6b.com', 'faß.de',
  '日本.jp', '☕.example', 'ＡＢＣ.com', 'a..b', '.', '', '127.0.0.1', '0x7f.1', '0177.0.0.1',
  '2130706433', '0x', '1.2.3.4.5', '256.0.0.1', '4294967296', '09', 'foo.1', 'foo.09',
  '[::1]', '[1:2::3:4]', '[::ffff:192.168.0.1]', '[1:2:3]', '[::1', 'a b', 'a^b', 'a%00b',
  'a%zz', '%e2%98%83', 'a\u00adb', 'localhost', 'LOCALHOST', 'C:', 'C|', 'xn--', '1.2.3.4.',
  'a%2Eb', 'x_y', '\u05d0.com', 'a\u200db'];
const ports = ['', ':', ':80', ':443', ':21', ':0', ':65535', ':65536', ':00080', ':8a'];
const paths = ['', '/', '/a/b/c', '/a/./b', '/a/../b', '/a/%2e/b', '/a/%2E%2e/b', '/..',
  '/../../x', '/a/b/..', '\\a\\b', '/a b', '/ä', '/C:/x', '/C|/x', '//x', '/a/^/`/{}/', '/%',
  '/"<>', '/.//x', '/a/.%2e', '/%2e%2e'];
const queries = ['', '?', '?a=b&c=d', '?a b', "?'\"<>", '?ä', '?%zz', '?`{}^'];
const fragments = ['', '#', '#a b', '#`"<>', '#ä', '##', '#%2', '#\u0001'];
const wrappers = [['', ''], [' ', ' '], ['\t', '\n'], ['\u0000', ''], ['', '\u001f']];

// IDNA across scripts: one code point from each step of the code space, inside a label.
const idna = [];
for (let cp = 0xa0; cp < 0x31000; cp += cp < 0x3000 ? 37 : 1009) {
  if (cp >= 0xd800 && cp < 0xe000) continue;
  idna.push(`http://a${String.fromCodePoint(cp)}b.com/`);
}
for (let cp = 0xa0; cp < 0x3000; cp += 53) idna.push(`https://${String.fromCodePoint(cp)}/`);

// A fixed-seed generator (mulberry32) keeps the corpus the same from run to run.
let seed = 0x5eed1234;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const inputs = new Map();  // key: hex of bytes, value: bytes
function add(value) {
  const bytes = typeof value === 'string' ? Buffer.from(value, 'utf8') : Buffer.from(value);
  inputs.set(bytes.toString('hex'), bytes);
}

hand.forEach(add);
idna.forEach(add);
handBytes.forEach(add);

// Every scheme with every host, then with every separator.
for (const scheme of schemes) {
  for (const host of hosts) add(`${scheme}://${host}/p`);
  for (const sep of afterScheme) add(`${scheme}${sep}x/y`);
}
// Every host with every port and a few credentials.
for (const host of hosts) {
  for (const port of ports) add(`http://${host}${port}/`);
  for (const userinfo of userinfos) add(`https://${userinfo}${host}/`);
  add(`file://${host}/x`);
  add(`sc://${host}/x`);
}
// Paths, queries and fragments across scheme kinds.
for (const scheme of ['http', 'file', 'sc']) {
  for (const path of paths) {
    for (const query of queries) add(`${scheme}://h${path}${query}`);
    for (const fragment of fragments) add(`${scheme}://h${path}${fragment}`);
    add(`${scheme}:${path}`);
  }
}

// Random combinations of all components.
for (let i = 0; i < 2000; ++i) {
  const [before, after] = pick(wrappers);
  add(before + pick(schemes) + pick(afterScheme) + pick(userinfos) + pick(hosts) + pick(ports) +
      pick(paths) + pick(queries) + pick(fragments) + after);
}

// Mutations of hand-picked inputs: insert, delete or replace one code point.
const alphabet = ['/', '\\', ':', '@', '?', '#', '[', ']', '%', '.', ' ', '\t', '\u0000', '^',
  '|', '<', 'A', '0', 'x', '2e', 'ä', '\u00ad', '。', '\u200d', '\u007f', '%2e', '%25', '..'];
for (let i = 0; i < 1500; ++i) {
  const chars = Array.from(pick(hand));
  const at = Math.floor(random() * (chars.length + 1));
  const kind = random();
  if (kind < 0.4) chars.splice(at, 0, pick(alphabet));
  else if (kind < 0.7) chars.splice(at, 1);
  else chars.splice(at, 1, pick(alphabet));
  add(chars.join(''));
}

printAnswers(inputs);

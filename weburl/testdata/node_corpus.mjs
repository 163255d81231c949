// Prints Node's own URL answers (node_answers.mjs) for every file of the folders given (a
// fuzzer's corpus), one line per distinct input.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { printAnswers } from './node_answers.mjs';

const inputs = new Map();
for (const dir of process.argv.slice(2)) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (!statSync(path).isFile()) continue;
    const bytes = readFileSync(path);
    inputs.set(bytes.toString('hex'), bytes);
  }
}

printAnswers(inputs);

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES } from './commands';
import { FRAMEWORK_OPS } from './framework';

const lines = (path: string) =>
  readFileSync(path, 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.length > 0);

// The native command table, and the commands that have a handler once every area is wired
// (written and checked by the C++ tests, so neither can drift from the program).
const TABLE = new Set(lines(join(__dirname, '../../../src/commands/command_names.txt')));
const BOUND = new Set(lines(join(__dirname, '../../tests/fixtures/native_commands.txt')));

// Commands the pages call whose area is not built yet: the real program answers them
// "Command … not found" and each caller takes its failure road.
const NOT_YET_BOUND = new Set([
  'start_video_overlay',
]);

interface Grant {
  plugin: string;
  operations: string[];
  windows: string[];
}
const config = JSON.parse(readFileSync(join(__dirname, '../../app-config.json'), 'utf8')) as { permissions: Grant[] };

describe('command list', () => {
  it('names are unique snake_case verbs', () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    for (const n of COMMAND_NAMES) expect(n).toMatch(/^[a-z]+(_[a-z0-9]+)*$/);
  });

  it('every command the pages call is in the native table', () => {
    expect(COMMAND_NAMES.filter((n) => !TABLE.has(n))).toEqual([]);
  });

  it('every command the pages call has a native handler, apart from the areas not built yet', () => {
    expect(COMMAND_NAMES.filter((n) => !BOUND.has(n) && !NOT_YET_BOUND.has(n))).toEqual([]);
    expect([...NOT_YET_BOUND].filter((n) => !TABLE.has(n))).toEqual([]);
  });

  it('every framework operation the pages call is granted to some window', () => {
    const granted = (op: string) => {
      const [plugin, name] = op.split('|');
      return config.permissions.some((g) => g.plugin === plugin && g.operations.includes(name) && g.windows.length > 0);
    };
    expect(FRAMEWORK_OPS.filter((op) => !granted(op))).toEqual([]);
  });
});

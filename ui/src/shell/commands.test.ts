import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES } from './commands';

// The native command table's names: one per line in src/commands/command_names.txt (or a JSON
// list at LUMIVANE_COMMAND_TABLE).
const tablePath = process.env.LUMIVANE_COMMAND_TABLE ?? join(__dirname, '../../../src/commands/command_names.txt');

function nativeNames(path: string): Set<string> {
  const text = readFileSync(path, 'utf8');
  if (path.endsWith('.json')) {
    const raw = JSON.parse(text) as unknown;
    const list = Array.isArray(raw) ? raw : ((raw as { commands?: unknown[] }).commands ?? []);
    return new Set(list.map((c) => (typeof c === 'string' ? c : String((c as { name?: unknown }).name))));
  }
  return new Set(
    text
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l && !l.startsWith('#')),
  );
}

describe('command list', () => {
  it('names are unique snake_case verbs', () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    for (const n of COMMAND_NAMES) expect(n).toMatch(/^[a-z]+(_[a-z0-9]+)*$/);
  });

  it.skipIf(!existsSync(tablePath))('every command the pages call is in the native table', () => {
    const names = nativeNames(tablePath);
    expect(names.size).toBeGreaterThan(0);
    expect(COMMAND_NAMES.filter((n) => !names.has(n))).toEqual([]);
  });
});

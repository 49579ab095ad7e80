// Builds the content security policy text from csp.json (used by the Vite build and tests).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export interface CspConfig {
  schemes: Record<string, string[]>;
  directives: [string, string[]][];
}

export function loadCspConfig(): CspConfig {
  return JSON.parse(readFileSync(fileURLToPath(new URL('./csp.json', import.meta.url)), 'utf8')) as CspConfig;
}

export function sha256Source(text: string | Uint8Array): string {
  return `'sha256-${createHash('sha256').update(text).digest('base64')}'`;
}

/** Directive name, a space, its sources; directives joined by "; ". Script hashes extend script-src. */
export function buildCsp(config: CspConfig, scriptHashes: readonly string[] = []): string {
  return config.directives
    .map(([name, sources]) => {
      const expanded = sources.flatMap((s) => (s.startsWith('$') ? (config.schemes[s.slice(1)] ?? []) : [s]));
      if (name === 'script-src') expanded.push(...scriptHashes);
      return `${name} ${expanded.join(' ')}`;
    })
    .join('; ');
}

/** The bodies of inline scripts (no src attribute) of an HTML document. */
export function inlineScripts(html: string): string[] {
  const out: string[] = [];
  const re = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi;
  for (let m = re.exec(html); m; m = re.exec(html)) {
    if (!/\ssrc\s*=/.test(m[1] ?? '')) out.push(m[2]);
  }
  return out;
}

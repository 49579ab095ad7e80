import { describe, expect, it } from 'vitest';
import { buildCsp, inlineScripts, loadCspConfig, sha256Source } from '../../csp.ts';

describe('content security policy', () => {
  it('has the ten directives in order, with both custom schemes expanded', () => {
    expect(buildCsp(loadCspConfig())).toBe(
      "default-src 'self'; " +
        "img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob:; " +
        "media-src 'self' asset: http://asset.localhost https://asset.localhost blob:; " +
        "style-src 'self' 'unsafe-inline'; " +
        "script-src 'self'; " +
        "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost asset: http://asset.localhost https://asset.localhost; " +
        "font-src 'self' data:; " +
        "object-src 'none'; " +
        "base-uri 'self'; " +
        "frame-src 'none'",
    );
  });

  it('extends script-src with hash sources only', () => {
    const csp = buildCsp(loadCspConfig(), ["'sha256-AAA='", "'sha256-BBB='"]);
    expect(csp).toContain("script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src");
    expect(csp.match(/sha256-/g)).toHaveLength(2);
  });

  it('hashes are base64 SHA-256 of the exact text', () => {
    expect(sha256Source('')).toBe("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  });

  it('finds inline scripts but not external ones', () => {
    const html = '<script>a()</script><script type="module" crossorigin src="/x.js"></script><script >b()</script>';
    expect(inlineScripts(html)).toEqual(['a()', 'b()']);
  });
});

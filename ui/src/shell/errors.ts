const CODE = /^E_[A-Z0-9_]+$/;

/** The text of a rejected command's error: absent → "", strings as they are. */
export function errorText(err: unknown): string {
  if (err === null || err === undefined) return '';
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (typeof err === 'object' && 'message' in err && typeof (err as { message: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

export interface Translator {
  exists(key: string): boolean;
  t(key: string): string;
}

/** Known "E_" codes become their translated text; anything else is shown trimmed but unchanged. */
export function translateBackendError(err: unknown, tr: Translator): string {
  const text = errorText(err).trim();
  if (CODE.test(text)) {
    const key = `backendErrors.${text}`;
    if (tr.exists(key)) return tr.t(key);
  }
  return text;
}

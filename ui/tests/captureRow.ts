// One library entry as list_captures and recent_captures answer it, for page tests.
import type { CaptureRow } from '../src/shell/types';

export function captureRow(uuid: string, over: Partial<CaptureRow> = {}): CaptureRow {
  return {
    uuid,
    media_type: 'image',
    created_at: 0,
    archive_path: `/home/me/.local/share/Lumivane/Archive/${uuid}.png`,
    thumb_path: `/home/me/.local/share/Lumivane/Thumbnails/${uuid}.jpg`,
    export_path: null,
    width: 1280,
    height: 720,
    capture_kind: 'region',
    source_app: null,
    source_title: null,
    duration_ms: null,
    has_audio: false,
    pinned: false,
    memo: null,
    file_size: 1000,
    file_missing: false,
    ...over,
  };
}

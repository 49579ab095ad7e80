// What deleting shows: the question before a bulk deletion (how many, how large) and the undo
// notice after one, which stays while the pointer is on it or pressed on it.
import type { RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { formatBytes } from '../../shell/format';
import { TrashIcon } from '../../shell/ui/icons';
import type { DeleteNotice } from './useDeletion';

export type DeleteQuestion = { uuids: string[]; bytes: number };

export function DeleteQuestionDialog({ question, onCancel, onDelete }: { question: DeleteQuestion; onCancel(): void; onDelete(): void }) {
  const { t } = useTranslation();
  return (
    <div className="ar-dim" onClick={onCancel}>
      <div className="ar-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <div className="ar-dialog-title">{t('archive.confirm.title', { n: question.uuids.length, count: question.uuids.length })}</div>
        <div className="ar-dialog-body">
          {t('archive.confirm.body1', { size: formatBytes(question.bytes) })}
          <br />
          {t('archive.confirm.body2')}
        </div>
        <div className="ar-dialog-actions">
          <button type="button" className="ar-pill" onClick={onCancel}>
            {t('archive.confirm.cancel')}
          </button>
          <button type="button" className="ar-pill ar-danger-fill" onClick={onDelete}>
            {t('archive.confirm.delete')}
          </button>
        </div>
      </div>
    </div>
  );
}

interface UndoNoticeProps {
  notice: DeleteNotice;
  noticeRef: RefObject<HTMLDivElement | null>;
  held: { current: boolean };
  onReleased(): void;
  onUndo(): void;
  onDismiss(): void;
}

export function UndoNotice({ notice, noticeRef, held, onReleased, onUndo, onDismiss }: UndoNoticeProps) {
  const { t } = useTranslation();
  return (
    <div
      ref={noticeRef}
      className="ar-undo"
      role="status"
      onPointerDown={() => {
        held.current = true;
      }}
      onPointerUp={() => {
        held.current = false;
      }}
      onPointerLeave={() => {
        held.current = false;
        onReleased();
      }}
    >
      <TrashIcon size={16} />
      <span>{notice.kind === 'single' ? t('archive.toast.single') : t('archive.toast.bulk', { n: notice.n, count: notice.n })}</span>
      <button type="button" className="ar-undo-btn" onClick={onUndo}>
        {t('archive.toast.undo')}
      </button>
      <button type="button" className="ar-undo-x" aria-label={t('archive.close')} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

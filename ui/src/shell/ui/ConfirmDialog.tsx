import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export interface ConfirmDialogProps {
  title: ReactNode;
  body: ReactNode;
  body2?: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** The shared confirmation dialog: a click on the dimming layer cancels. */
export function ConfirmDialog(p: ConfirmDialogProps) {
  return (
    <div className="cfm-dim" onClick={p.onCancel}>
      <div className="cfm-dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <div className="cfm-title">{p.title}</div>
        <div className="cfm-body">
          {p.body}
          {p.body2 !== undefined && p.body2 !== null && (
            <>
              <br />
              {p.body2}
            </>
          )}
        </div>
        <div className="cfm-actions">
          <button type="button" className="cfm-btn cfm-cancel" onClick={p.onCancel}>
            {p.cancelLabel}
          </button>
          <button
            type="button"
            className={`cfm-btn cfm-confirm${p.danger ? ' cfm-danger' : ''}`}
            onClick={p.onConfirm}
          >
            {p.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

/** The question before an image replaces an editor with unsaved changes. */
export function EditConfirmDialog(p: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      title={t('archive.editConfirm.title')}
      body={t('archive.editConfirm.body')}
      body2={t('archive.editConfirm.body2')}
      confirmLabel={t('archive.editConfirm.confirm')}
      cancelLabel={t('archive.editConfirm.cancel')}
      onCancel={p.onCancel}
      onConfirm={p.onConfirm}
    />
  );
}

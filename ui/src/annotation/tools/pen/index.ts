// The pen tool: a freehand stroke in the full colour.
import { strokeKind, type StrokeOf } from '../stroke';
import { defineTool } from '../types';
import { PenIcon } from './Icon';

export type PenAnn = StrokeOf<'pen'>;

export const PEN = defineTool<PenAnn>({
  id: 'pen',
  key: 'p',
  Icon: PenIcon,
  options: ['width'],
  begins: 'draw',
  ...strokeKind('pen', 1),
});

// The highlighter tool: a freehand stroke the picture shows through.
import { strokeKind, type StrokeOf } from '../stroke';
import { defineTool } from '../types';
import { HighlightIcon } from './Icon';

export type HighlightAnn = StrokeOf<'highlight'>;

export const HIGHLIGHT = defineTool<HighlightAnn>({
  id: 'highlight',
  key: 'h',
  Icon: HighlightIcon,
  options: ['width'],
  begins: 'draw',
  ...strokeKind('highlight', 0.4),
});

// Where the export and import dialogs open from the About section; closing one returns there.
import { TransferDialog } from './TransferDialog';

export type TransferKind = 'export' | 'import';

export function TransferSlot({ kind, onClose }: { kind: TransferKind | null; onClose: () => void }) {
  if (!kind) return null;
  return <TransferDialog mode={kind} onClose={onClose} />;
}

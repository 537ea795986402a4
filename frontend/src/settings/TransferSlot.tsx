// Where the export and import dialogs open from the About section; closing one returns there.
export type TransferKind = 'export' | 'import';

export function TransferSlot(_props: { kind: TransferKind | null; onClose: () => void }) {
  return null;
}

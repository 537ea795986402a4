// Draws one tab's split tree: a box per pane at its place and a draggable divider per split.
import { useRef, useState } from 'react';
import { layoutGeometry } from '../tabs/layout';
import type { LayoutNode } from '../tabs/types';
import { useAppStore } from '../store/appStore';
import { useTerminalPane } from './paneModule';
import { dragRatio, withSplitRatio } from './splitDrag';

interface Props {
  tabId: string;
  layout: LayoutNode;
  activePaneId: string;
  isActive: boolean;
  multi: boolean;
}

const pct = (n: number) => `${n}%`;

export function SplitView({ tabId, layout, activePaneId, isActive, multi }: Props) {
  const areaRef = useRef<HTMLDivElement>(null);
  const TerminalPane = useTerminalPane();
  const [drag, setDrag] = useState<{ splitId: string; ratio: number } | null>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const tree = drag ? withSplitRatio(layout, drag.splitId, drag.ratio) : layout;
  const geo = layoutGeometry(tree);

  const end = (splitId: string) => {
    const d = dragRef.current;
    if (d && d.splitId === splitId) useAppStore.getState().setSplitRatio(tabId, splitId, d.ratio);
    dragRef.current = null;
    setDrag(null);
  };

  return (
    <div className="pane-area" ref={areaRef}>
      {geo.panes.map(({ pane, rect }) => (
        <div
          key={pane.id}
          className="pane-box"
          style={{ left: pct(rect.left), top: pct(rect.top), width: pct(rect.width), height: pct(rect.height) }}
        >
          {TerminalPane && <TerminalPane tabId={tabId} pane={pane} tabActive={isActive} focused={pane.id === activePaneId} multi={multi} />}
        </div>
      ))}
      {geo.dividers.map((d) => (
        <div
          key={d.splitId}
          className={`divider ${d.dir}`}
          style={
            d.dir === 'row'
              ? { left: pct(d.line.left), top: pct(d.line.top), height: pct(d.line.height) }
              : { left: pct(d.line.left), top: pct(d.line.top), width: pct(d.line.width) }
          }
          onPointerDown={(e) => {
            e.preventDefault();
            e.currentTarget.setPointerCapture(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (e.buttons !== 1 || !areaRef.current) return;
            const r = areaRef.current.getBoundingClientRect();
            const ratio = dragRatio(d, { left: r.left, top: r.top, width: r.width, height: r.height }, e.clientX, e.clientY);
            if (ratio === null) return;
            const next = { splitId: d.splitId, ratio };
            dragRef.current = next;
            setDrag(next);
          }}
          onPointerUp={() => end(d.splitId)}
          onPointerCancel={() => end(d.splitId)}
        />
      ))}
    </div>
  );
}

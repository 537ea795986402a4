// The server editor: one saved entry (SSH server or local folder) edited in a working copy.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../bridge/host';
import { platform } from '../bridge/platform';
import type { Forward, Server } from '../bridge/records';
import { useAppStore } from '../store/appStore';
import { useTranslate } from '../store/useTranslate';
import { ModalFrame } from '../ui/ModalFrame';
import { useWindowEscape } from '../ui/useWindowDismiss';
import { combine, listen } from '../ui/listen';
import {
  COLOR_PALETTE, forwardPortFromField, hasAdvancedSettings, jumpCandidates, jumpLabel, knownGroups, pathBaseName,
  placePresetMenu, portFromField, prepareForSave, presetsFor, type MenuPlacement,
} from './editorRules';

type T = (key: string, vars?: Record<string, string | number>) => string;

export function Field({ label, wide, children }: { label: string; wide?: boolean; children: ReactNode }) {
  return (
    <label className={`field${wide ? ' wide' : ''}`}>
      <span>{label}</span>
      {children}
    </label>
  );
}

export function ColorField({ value, onChange, label, noneLabel }: { value: string | null; onChange: (c: string | null) => void; label: string; noneLabel: string }) {
  return (
    <div className="field">
      <span>{label}</span>
      <div className="color-row">
        <button type="button" className={`color-dot none${!value ? ' selected' : ''}`} title={noneLabel} onClick={() => onChange(null)}>
          ×
        </button>
        {COLOR_PALETTE.map((c) => (
          <button key={c} type="button" className={`color-dot${value === c ? ' selected' : ''}`} style={{ background: c }} onClick={() => onChange(c)} />
        ))}
      </div>
    </div>
  );
}

export function GroupField({ value, onChange, label, t }: { value: string; onChange: (g: string | null) => void; label: string; t: T }) {
  const servers = useAppStore((s) => s.servers);
  const folders = useAppStore((s) => s.folders);
  const known = knownGroups(folders, servers);
  const [asked, setAsked] = useState(false);
  const textMode = known.length === 0 || asked || (value !== '' && !known.includes(value));
  if (textMode) {
    return (
      <Field label={label}>
        <div className="group-field">
          <input
            value={value}
            autoFocus={asked}
            placeholder={t('server.folderPlaceholder')}
            onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
          />
          {known.length > 0 && (
            <button
              type="button"
              className="btn icon"
              title={t('server.folderPick')}
              onClick={(e) => {
                e.preventDefault();
                setAsked(false);
                if (!known.includes(value)) onChange(null);
              }}
            >
              ▾
            </button>
          )}
        </div>
      </Field>
    );
  }
  return (
    <Field label={label}>
      <select
        value={value}
        onChange={(e) => {
          const v = e.target.value;
          if (v === '__new__') {
            setAsked(true);
            onChange(null);
          } else onChange(v === '' ? null : v);
        }}
      >
        <option value="">{t('server.folderNone')}</option>
        {known.map((g) => (
          <option key={g} value={g}>
            {g}
          </option>
        ))}
        <option value="__new__">{t('server.folderNew')}</option>
      </select>
    </Field>
  );
}

export function StartupField({ value, onChange, kind, label, t }: { value: string; onChange: (v: string) => void; kind: Server['kind']; label: string; t: T }) {
  const [menu, setMenu] = useState<MenuPlacement | null>(null);
  const [help, setHelp] = useState<string | null>(null);
  const fieldRef = useRef<HTMLDivElement>(null);
  const rowRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return;
    const inside = (n: EventTarget | null) => n instanceof Node && !!fieldRef.current?.contains(n);
    const press = (e: MouseEvent) => !inside(e.target) && setMenu(null);
    const scroll = (e: Event) => !inside(e.target) && setMenu(null);
    const resize = () => setMenu(null);
    return combine(listen(window, 'mousedown', press, true), listen(window, 'scroll', scroll, true), listen(window, 'resize', resize)).dispose;
  }, [menu]);

  const toggle = () => {
    if (menu) return setMenu(null);
    const r = rowRef.current!.getBoundingClientRect();
    setMenu(placePresetMenu(r, window.innerHeight));
  };

  return (
    <div className="field wide startup-field" ref={fieldRef}>
      <span>{label}</span>
      <div className="startup-row" ref={rowRef}>
        <input value={value} placeholder={kind === 'ssh' ? 'tmux new -A -s main' : 'claude'} onChange={(e) => onChange(e.target.value)} />
        <button type="button" className={`btn icon preset-btn${menu ? ' active' : ''}`} title={t('preset.pick')} onClick={toggle}>
          ⚡
        </button>
      </div>
      {kind === 'local' && <div className="field-hint">{t('server.startupHintLocal')}</div>}
      {menu && (
        <div
          className="preset-menu"
          style={{ position: 'fixed', left: menu.left, width: menu.width, maxHeight: menu.maxHeight, top: menu.top, bottom: menu.bottom, overflowY: 'auto' }}
        >
          {presetsFor(kind).map((p) => (
            <div key={p.cmd} className="preset-item">
              <div className="preset-line">
                <button
                  type="button"
                  className="preset-pick"
                  onClick={() => {
                    onChange(p.cmd);
                    setMenu(null);
                  }}
                >
                  <span>{t(p.label)}</span> <code>{p.cmd}</code>
                </button>
                <button type="button" className={`preset-help${help === p.cmd ? ' active' : ''}`} title={t('preset.help')} onClick={() => setHelp(help === p.cmd ? null : p.cmd)}>
                  ?
                </button>
              </div>
              {help === p.cmd && <div className="field-hint">{t(p.help)}</div>}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function Forwards({ list, onChange, t }: { list: Forward[]; onChange: (l: Forward[]) => void; t: T }) {
  const set = (i: number, patch: Partial<Forward>) => onChange(list.map((f, j) => (j === i ? { ...f, ...patch } : f)));
  return (
    <div className="field wide forwards">
      <span>{t('server.forwards')}</span>
      {list.map((f, i) => (
        <div key={i} className="fwd-row">
          <input type="number" placeholder="5173" value={f.localPort || ''} onChange={(e) => set(i, { localPort: forwardPortFromField(e.target.value) })} />
          <span>→</span>
          <input placeholder="127.0.0.1" value={f.remoteHost} onChange={(e) => set(i, { remoteHost: e.target.value })} />
          <input type="number" placeholder="5173" value={f.remotePort || ''} onChange={(e) => set(i, { remotePort: forwardPortFromField(e.target.value) })} />
          <button type="button" className="btn icon" title={t('common.delete')} onClick={() => onChange(list.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="btn fwd-add" onClick={() => onChange([...list, { localPort: 0, remoteHost: '127.0.0.1', remotePort: 0 }])}>
        {'+ '}
        {t('server.fwdAdd')}
      </button>
      <div className="field-hint">{t('server.fwdHint')}</div>
    </div>
  );
}

export function ServerEditor() {
  const t = useTranslate();
  const editing = useAppStore((s) => s.editing);
  const servers = useAppStore((s) => s.servers);
  const close = useAppStore((s) => s.closeEditor);
  const [draft, setDraft] = useState<Server | null>(editing);
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const [advanced, setAdvanced] = useState(() => (editing ? hasAdvancedSettings(editing) : false));

  useWindowEscape(close);
  if (!editing || !draft) return null;

  const s = draft;
  const edit = (patch: Partial<Server>) => setDraft((d) => (d ? { ...d, ...patch } : d));
  const local = s.kind === 'local';
  const title = s.id ? (local ? 'server.editLocal' : 'server.edit') : local ? 'server.newLocal' : 'server.new';

  const browse = async () => {
    try {
      const picked = await platform.openDialog({ directory: true, multiple: false, title: t('server.pickFolder') });
      if (typeof picked !== 'string' || !picked) return;
      edit({ path: picked, ...(s.name ? {} : { name: pathBaseName(picked) }) });
    } catch {
      /* a failed picker changes nothing */
    }
  };

  const save = async () => {
    const check = prepareForSave(s);
    const toast = useAppStore.getState().showToast;
    if (!check.ok) return toast(t(check.warning), 4000, 'warn');
    setSaving(true);
    try {
      // A new entry keeps the id it was stored under, so retrying after a failed secret store
      // updates that entry instead of adding a second one.
      await useAppStore.getState().upsertServer(check.record, secret, (stored) => {
        if (!s.id && stored?.id) edit({ id: stored.id });
      });
      close();
    } catch (e) {
      toast(t('server.saveFailed', { err: errorText(e) }), 6000, 'warn');
    } finally {
      setSaving(false);
    }
  };

  return (
    <ModalFrame onClose={close}>
      <div className="modal server-editor">
        <h2>{t(title)}</h2>
        {!s.id && (
          <div className="kind-switch">
            <button type="button" className={`btn${!local ? ' active' : ''}`} onClick={() => edit({ kind: 'ssh' })}>
              {t('server.kindSsh')}
            </button>
            <button type="button" className={`btn${local ? ' active' : ''}`} onClick={() => edit({ kind: 'local' })}>
              {t('server.kindLocal')}
            </button>
          </div>
        )}
        <div className="grid">
          <Field label={t('server.name')}>
            <input name="name" value={s.name ?? ''} placeholder={local ? 'my-project' : 'prod-ubuntu'} onChange={(e) => edit({ name: e.target.value })} />
          </Field>
          <GroupField value={s.folder ?? ''} onChange={(folder) => edit({ folder })} label={t('server.folder')} t={t} />
          <ColorField value={s.color ?? null} onChange={(color) => edit({ color })} label={t('server.color')} noneLabel={t('server.colorNone')} />
          {local ? (
            <>
              <Field label={t('server.folderPath')} wide>
                <div className="path-row">
                  <input name="path" value={s.path ?? ''} placeholder="C:\dev\my-project" onChange={(e) => edit({ path: e.target.value })} />
                  <button type="button" className="btn" onClick={(e) => { e.preventDefault(); void browse(); }}>
                    {t('server.browse')}
                  </button>
                </div>
              </Field>
              <StartupField value={s.startup ?? ''} onChange={(startup) => edit({ startup })} kind="local" label={t('server.startup')} t={t} />
            </>
          ) : (
            <>
              <Field label={t('server.host')} wide>
                <input name="host" value={s.host ?? ''} placeholder="1.2.3.4" onChange={(e) => edit({ host: e.target.value })} />
              </Field>
              <Field label={t('server.port')}>
                <input name="port" type="number" value={s.port} onChange={(e) => edit({ port: portFromField(e.target.value) })} />
              </Field>
              <Field label={t('server.user')}>
                <input name="user" value={s.user ?? ''} placeholder="ubuntu" onChange={(e) => edit({ user: e.target.value })} />
              </Field>
              <Field label={t('server.auth')}>
                <select name="auth" value={s.auth} onChange={(e) => edit({ auth: e.target.value as Server['auth'] })}>
                  <option value="key">{t('server.authKey')}</option>
                  <option value="password">{t('server.authPassword')}</option>
                  <option value="agent">{t('server.authAgent')}</option>
                </select>
              </Field>
              {s.auth === 'key' && (
                <Field label={t('server.keyPath')} wide>
                  <input name="keyRef" value={s.keyRef ?? ''} placeholder={t('server.keyPathPlaceholder')} onChange={(e) => edit({ keyRef: e.target.value })} />
                </Field>
              )}
              {(s.auth === 'password' || s.auth === 'key') && (
                <Field label={t(s.auth === 'password' ? 'server.password' : 'server.passphrase')} wide>
                  <input name="secret" type="password" value={secret} placeholder={t('server.secretHint')} onChange={(e) => setSecret(e.target.value)} />
                </Field>
              )}
              <button type="button" className="advanced-toggle" onClick={() => setAdvanced(!advanced)}>
                {advanced ? '▾' : '▸'} {t('server.advanced')}
              </button>
              {advanced && (
                <>
                  <Field label={t('server.cwd')} wide>
                    <input name="cwd" value={s.cwd ?? ''} placeholder="/home/user/myproject" onChange={(e) => edit({ cwd: e.target.value })} />
                    <div className="field-hint">{t('server.cwdHint')}</div>
                  </Field>
                  <StartupField value={s.startup ?? ''} onChange={(startup) => edit({ startup })} kind="ssh" label={t('server.startup')} t={t} />
                  <Forwards list={s.forwards ?? []} onChange={(forwards) => edit({ forwards })} t={t} />
                  <Field label={t('server.jump')} wide>
                    <select name="jump" value={s.jump ?? ''} onChange={(e) => edit({ jump: e.target.value || null })}>
                      <option value="">{t('server.jumpNone')}</option>
                      {jumpCandidates(servers, s.id).map((j) => (
                        <option key={j.id} value={j.id}>
                          {jumpLabel(j)}
                        </option>
                      ))}
                    </select>
                  </Field>
                  <Field label={t('server.term')}>
                    <input name="term" value={s.term ?? ''} onChange={(e) => edit({ term: e.target.value })} />
                  </Field>
                  <div className="field wide">
                    <span>{t('server.quorPreset')}</span>
                    <label className="checkbox">
                      <input type="checkbox" checked={!!s.applyQuorPreset} onChange={(e) => edit({ applyQuorPreset: e.target.checked })} />
                      <span>{t('server.quorPresetDesc')}</span>
                    </label>
                  </div>
                </>
              )}
            </>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={saving} onClick={() => void save()}>
            {saving ? t('server.saving') : t('common.save')}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

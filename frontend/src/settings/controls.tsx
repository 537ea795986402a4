// Small rows the settings sections are made of.
import type { ReactNode } from 'react';

export function Heading({ children }: { children: ReactNode }) {
  return <h4 className="setting-heading">{children}</h4>;
}

export function Hint({ children }: { children: ReactNode }) {
  return <div className="setting-hint">{children}</div>;
}

export function Row({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="setting-row">
      <span className="setting-label">{label}</span>
      {children}
    </label>
  );
}

interface CheckProps {
  label: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
  name?: string;
}

export function Check({ label, checked, disabled, onChange, name }: CheckProps) {
  return (
    <label className={`setting-check${disabled ? ' disabled' : ''}`}>
      <input type="checkbox" name={name} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

interface SliderProps {
  label: ReactNode;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  name?: string;
}

export function Slider({ label, min, max, step, value, onChange, name }: SliderProps) {
  return (
    <label className="setting-row slider">
      <span className="setting-label">{label}</span>
      <input type="range" name={name} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
    </label>
  );
}

/** Drop-down options from value and translation-key pairs. */
export function choices<T extends string>(t: (key: string) => string, pairs: readonly (readonly [T, string])[]) {
  return pairs.map(([value, key]) => ({ value, label: t(key) }));
}

interface SelectProps<T extends string> {
  label: ReactNode;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  name?: string;
}

export function Select<T extends string>({ label, value, options, onChange, name }: SelectProps<T>) {
  return (
    <Row label={label}>
      <select name={name} value={value} onChange={(e) => onChange(e.target.value as T)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

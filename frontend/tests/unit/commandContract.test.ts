// The page's command wrappers (src/bridge/api.ts) against the back-end's command table, as
// committed in src/bridge/commands.json (a back-end test keeps that file equal to the table).
import { readFileSync } from 'node:fs';
import * as ts from 'typescript';
import { describe, expect, it } from 'vitest';

interface TableArg {
  key: string;
  kind: 'text' | 'optionalText' | 'bool' | 'u16' | 'u32' | 'textList' | 'record';
}
interface TableEntry {
  name: string;
  mode: string;
  args: TableArg[];
}

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const table: TableEntry[] = JSON.parse(read('../../src/bridge/commands.json'));

/** The kind a wrapper's parameter gives its argument, from its declared type. */
function paramKind(p: ts.ParameterDeclaration, file: ts.SourceFile): string {
  const type = p.type?.getText(file) ?? '';
  if (type === 'string') return p.questionToken ? 'optionalText' : 'text';
  if (type === 'boolean') return 'bool';
  if (type === 'number') return 'number';
  if (type === 'string[]') return 'textList';
  return 'record';
}

/** Each wrapper of `api`: the command it calls and `key:kind` of each argument it sends. */
function wrappers(source: string): Map<string, { wrapper: string; args: string[] }[]> {
  const file = ts.createSourceFile('api.ts', source, ts.ScriptTarget.ES2022, true);
  const found = new Map<string, { wrapper: string; args: string[] }[]>();
  const visit = (node: ts.Node): void => {
    if (ts.isVariableDeclaration(node) && node.name.getText(file) === 'api' && node.initializer && ts.isObjectLiteralExpression(node.initializer)) {
      for (const prop of node.initializer.properties) {
        const wrapper = prop.name?.getText(file) ?? '?';
        const fn = ts.isPropertyAssignment(prop) ? prop.initializer : undefined;
        const body = fn && ts.isArrowFunction(fn) ? fn.body : undefined;
        if (!fn || !ts.isArrowFunction(fn) || !body || !ts.isCallExpression(body) || body.expression.getText(file) !== 'call') {
          throw new Error(`${wrapper}: not a call(...) wrapper`);
        }
        const kinds = new Map(fn.parameters.map((p) => [p.name.getText(file), paramKind(p, file)]));
        const [name, object] = body.arguments;
        if (!name || !ts.isStringLiteral(name)) throw new Error(`${wrapper}: the command is no text`);
        const args: string[] = [];
        if (object && ts.isObjectLiteralExpression(object)) {
          for (const a of object.properties) {
            const key = a.name?.getText(file) ?? '?';
            const value = ts.isPropertyAssignment(a) ? a.initializer.getText(file) : key;
            args.push(`${key}:${kinds.get(value) ?? 'record'}`);
          }
        }
        found.set(name.text, [...(found.get(name.text) ?? []), { wrapper, args: args.sort() }]);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

const asSent = (a: TableArg) => `${a.key}:${a.kind === 'u16' || a.kind === 'u32' ? 'number' : a.kind}`;

describe('command contract', () => {
  const api = wrappers(read('../../src/bridge/api.ts'));

  it('has one wrapper per command of the table, and none for a command it lacks', () => {
    expect(table.length).toBe(52);
    expect([...api.keys()].sort()).toEqual(table.map((c) => c.name).sort());
    for (const [name, list] of api) expect(list.map((w) => w.wrapper), name).toHaveLength(1);
  });

  it('sends each command the keys of the table, with values of their kinds', () => {
    for (const c of table) {
      expect(api.get(c.name)?.[0].args, c.name).toEqual(c.args.map(asSent).sort());
    }
  });

  it('fails on a renamed command, a renamed key and a changed kind', () => {
    const source = read('../../src/bridge/api.ts');
    const changed = [
      source.replace("call('ssh_resize'", "call('ssh_resize2'"),
      source.replace("call('sftp_rename', { id, from, to })", "call('sftp_rename', { id, from, dest: to })"),
      source.replace('setTaskbarBadge: (count: number)', 'setTaskbarBadge: (count: string)'),
    ];
    for (const text of changed) {
      expect(text).not.toBe(source);
      const w = wrappers(text);
      const same = table.every((c) => JSON.stringify(w.get(c.name)?.[0]?.args) === JSON.stringify(c.args.map(asSent).sort()));
      expect(same).toBe(false);
    }
  });
});

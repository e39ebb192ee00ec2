// The build's licence list: npm production dependencies with their licence files, and the Debian copyright
// files of the linked packages, which may be missing on a build machine.
// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { collectDebianLicenses, collectNpmLicenses, debianLicenseNames } from './licenses';

const folders: string[] = [];
function folder(): string {
  const dir = mkdtempSync(join(tmpdir(), 'lorvane-licenses-'));
  folders.push(dir);
  return dir;
}
function write(path: string, text: string): void {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, text);
}

afterEach(() => {
  for (const dir of folders.splice(0)) rmSync(dir, { recursive: true, force: true });
});

describe('npm packages', () => {
  it('follows production dependencies through node_modules, never development ones', () => {
    const root = folder();
    write(join(root, 'package.json'), JSON.stringify({ dependencies: { ui: '^1', missing: '^1' }, devDependencies: { tool: '^1' } }));
    write(join(root, 'node_modules/ui/package.json'), JSON.stringify({ version: '1.2.0', license: 'MIT', dependencies: { core: '^2' } }));
    write(join(root, 'node_modules/ui/LICENSE'), 'MIT text');
    write(
      join(root, 'node_modules/core/package.json'),
      JSON.stringify({ version: '2.0.0', license: { type: 'ISC' }, homepage: 'https://core.example' }),
    );
    write(join(root, 'node_modules/core/LICENCE.md'), 'ISC text');
    write(join(root, 'node_modules/tool/package.json'), JSON.stringify({ version: '9.9.9', license: 'GPL-3.0' }));
    expect(collectNpmLicenses(root)).toEqual([
      { name: 'ui', version: '1.2.0', license: 'MIT', source: 'npm', homepage: null, text: 'MIT text' },
      { name: 'core', version: '2.0.0', license: 'ISC', source: 'npm', homepage: 'https://core.example', text: 'ISC text' },
    ]);
  });
});

describe('Debian packages', () => {
  const COPYRIGHT = [
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
    '',
    'Files: *',
    'License: BSD-3-clause or GPL-2',
    '',
    'Files: lib/common/xxhash.*',
    'License: BSD-2-clause',
    '',
    'Files: debian/*',
    'License: BSD-3-clause or GPL-2',
    '',
    'License: BSD-2-clause',
    ' Redistribution and use ...',
  ].join('\n');

  it('names each licence once, in order', () => {
    expect(debianLicenseNames(COPYRIGHT)).toEqual(['BSD-3-clause or GPL-2', 'BSD-2-clause']);
    expect(debianLicenseNames('This package was debianized by someone.\n')).toEqual([]);
  });

  it('reads the copyright files that exist and leaves out the missing ones', () => {
    const docs = folder();
    write(join(docs, 'libzstd1/copyright'), COPYRIGHT);
    write(join(docs, 'libold/copyright'), 'Old-style copyright text\n');
    mkdirSync(join(docs, 'libempty'));
    const entries = collectDebianLicenses(['libzstd1', 'libgone', 'libempty', 'libold'], docs, (pkg) =>
      pkg === 'libzstd1' ? '1.5.4' : null,
    );
    expect(entries.map((e) => [e.name, e.version, e.license, e.source])).toEqual([
      ['libzstd1', '1.5.4', 'BSD-3-clause or GPL-2, BSD-2-clause', 'debian'],
      ['libold', null, 'see copyright', 'debian'],
    ]);
    expect(entries[0].text).toBe(COPYRIGHT);
  });
});

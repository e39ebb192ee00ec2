// Build step: the list of the libraries the program ships with their licences, written as licenses.json
// beside the page and fetched by the help dialog only when it is opened.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const LICENSES_FILE = 'licenses.json';

/** The Debian packages whose libraries the native program links. */
export const DEBIAN_PACKAGES = [
  'libsqlite3-0',
  'libzstd1',
  'libicu72',
  'libssl3',
  'libpcre2-8-0',
  'zlib1g',
  'libtbb12',
  'libgtk-3-0',
  'libwebkit2gtk-4.1-0',
  'libsoup-3.0-0',
] as const;

export interface LicenseEntry {
  name: string;
  version: string | null;
  /** The licence names, as the package declares them. */
  license: string;
  source: 'npm' | 'debian';
  homepage: string | null;
  text: string;
}

function readText(path: string): string | null {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

function readJson(path: string): Record<string, unknown> | null {
  const text = readText(path);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function textField(record: Record<string, unknown>, key: string): string | null {
  const value = record[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

function dependencyNames(record: Record<string, unknown>): string[] {
  const deps = record.dependencies;
  return typeof deps === 'object' && deps !== null ? Object.keys(deps) : [];
}

const LICENSE_FILE = /^(licen[cs]e|copying|notice)(\.|-|$)/i;

function licenseFileText(dir: string): string {
  let names: string[];
  try {
    names = readdirSync(dir)
      .filter((name) => LICENSE_FILE.test(name))
      .sort();
  } catch {
    return '';
  }
  return names
    .map((name) => readText(join(dir, name)) ?? '')
    .filter((text) => text.trim() !== '')
    .join('\n\n');
}

function declaredLicense(record: Record<string, unknown>): string {
  const license = record.license;
  if (typeof license === 'string' && license !== '') return license;
  if (typeof license === 'object' && license !== null && typeof (license as { type?: unknown }).type === 'string') {
    return (license as { type: string }).type;
  }
  return 'UNKNOWN';
}

/**
 * The production dependencies of the page project at `projectDir`, with everything they depend on in turn,
 * as installed in its node_modules. Packages that are not installed are skipped.
 */
export function collectNpmLicenses(projectDir: string): LicenseEntry[] {
  const root = readJson(join(projectDir, 'package.json'));
  if (!root) return [];
  const seen = new Set<string>();
  const entries: LicenseEntry[] = [];
  const pending = dependencyNames(root);
  while (pending.length > 0) {
    const name = pending.shift()!;
    if (seen.has(name)) continue;
    seen.add(name);
    const dir = join(projectDir, 'node_modules', name);
    const record = readJson(join(dir, 'package.json'));
    if (!record) continue;
    pending.push(...dependencyNames(record));
    entries.push({
      name,
      version: textField(record, 'version'),
      license: declaredLicense(record),
      source: 'npm',
      homepage: textField(record, 'homepage'),
      text: licenseFileText(dir),
    });
  }
  return entries;
}

/** The distinct licence names of a machine-readable Debian copyright file, in order of appearance. */
export function debianLicenseNames(copyright: string): string[] {
  const names: string[] = [];
  for (const line of copyright.split('\n')) {
    if (!line.startsWith('License:')) continue;
    const name = line.slice('License:'.length).trim();
    if (name !== '' && !names.includes(name)) names.push(name);
  }
  return names;
}

function installedVersion(pkg: string): string | null {
  try {
    const version = execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    return version === '' ? null : version;
  } catch {
    return null;
  }
}

/**
 * The copyright files of the given Debian packages under `docRoot` (/usr/share/doc on the build machine).
 * A package whose file is missing is left out, so a build on a machine without it still succeeds.
 */
export function collectDebianLicenses(
  packages: readonly string[],
  docRoot = '/usr/share/doc',
  versionOf: (pkg: string) => string | null = installedVersion,
): LicenseEntry[] {
  const entries: LicenseEntry[] = [];
  for (const pkg of packages) {
    const path = join(docRoot, pkg, 'copyright');
    let isFile = false;
    try {
      isFile = statSync(path).isFile();
    } catch {
      isFile = false;
    }
    const text = isFile ? readText(path) : null;
    if (text === null) continue;
    const names = debianLicenseNames(text);
    entries.push({
      name: pkg,
      version: versionOf(pkg),
      license: names.length > 0 ? names.join(', ') : 'see copyright',
      source: 'debian',
      homepage: null,
      text,
    });
  }
  return entries;
}

export function collectLicenses(projectDir: string): LicenseEntry[] {
  return [...collectNpmLicenses(projectDir), ...collectDebianLicenses(DEBIAN_PACKAGES)].sort((a, b) => a.name.localeCompare(b.name, 'en'));
}

/** Emits licenses.json with the build, and serves it to the development server. */
export function licensesPlugin(projectDir: string): Plugin {
  const render = () => JSON.stringify(collectLicenses(projectDir));
  return {
    name: 'lorvane-licenses',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: LICENSES_FILE, source: render() });
    },
    configureServer(server) {
      server.middlewares.use(`/${LICENSES_FILE}`, (_request, response) => {
        response.setHeader('Content-Type', 'application/json');
        response.end(render());
      });
    },
  };
}

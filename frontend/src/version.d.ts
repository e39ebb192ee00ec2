// The product version, put in by the build from package.json.
declare const __LORVANE_VERSION__: string;

// Set-up of every page test: a wait for the page's state (waitFor, findBy…) is bounded only against a
// hang. Testing Library's own second of wall-clock time is what a busy machine decides, not the page: steps,
// effects and answers that take milliseconds alone took more than a second beside a native build.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 30_000 });

// Build-time constants of the page. DESKTOP_VERSION comes from manifest.json through the bundler.

/* global __DESKTOP_VERSION__ */
export const DESKTOP_VERSION = typeof __DESKTOP_VERSION__ === 'string' ? __DESKTOP_VERSION__ : '1.4.5';

// The public vetrio service used when no (or only a local) address is stored.
export const PUBLIC_SERVER = 'https://vetrio.app';

// Base address of the default model provider's public interface.
export const DEFAULT_AI_URL = 'https://api.x.ai/v1';
export const DEFAULT_AI_MODEL = 'grok-4.7';

// GitHub's REST resource for the latest release of the desktop client.
export const GITHUB_LATEST = 'https://api.github.com/repos/vetrio/vetrio-desktop/releases/latest';

import { Injectable } from '@angular/core';

import { StorageKey, readWebStorage } from '../account/desktop-storage.service';
import { invoke } from '../core/bridge';
import { DesktopCommands } from '../core/desktop-commands';
import { osInfo } from '../core/os-info';

/** Labels of the architectures the operating-system service reports. */
export const ARCHITECTURE_LABELS: Readonly<Record<string, string>> = {
  x86: '32-bit',
  x86_64: '64-bit',
  arm: 'ARM 32-bit',
  aarch64: 'ARM 64-bit',
  mips: 'MIPS 32-bit',
  mips64: 'MIPS 64-bit',
  powerpc: 'PowerPC 32-bit',
  powerpc64: 'PowerPC 64-bit',
  riscv64: 'RISC-V 64-bit',
  s390x: 'IBM S/390 64-bit',
  sparc64: 'SPARC 64-bit',
};

export function architectureLabel(arch: string): string {
  return Object.hasOwn(ARCHITECTURE_LABELS, arch) ? ARCHITECTURE_LABELS[arch] : 'Unknown Architecture';
}

/** Our webview framework; it reports its version but no name of its own. */
export const FRAMEWORK_NAME = 'Quorvel Framework';

function storedUserId(): unknown {
  const user = readWebStorage(StorageKey.User);
  return user !== null && typeof user === 'object' ? (user as { id?: unknown }).id : undefined;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The About window and the diagnostics it copies. */
@Injectable({ providedIn: 'root' })
export class AboutService {
  async showAbout(): Promise<void> {
    await DesktopCommands.showWindow('About');
  }

  async closeAbout(): Promise<void> {
    await DesktopCommands.closeWindow('About');
  }

  /** "v0.5.5 Linux 64-bit": version, system type and architecture. */
  async getVersion(): Promise<string> {
    const [version, type, arch] = await Promise.all([
      invoke<string>('plugin:app|version'),
      osInfo('os_type'),
      osInfo('arch'),
    ]);
    return `v${version} ${capitalised(type)} ${architectureLabel(arch)}`;
  }

  /** Eleven lines of diagnostics, joined by line feeds, without one at the end. */
  async debugText(): Promise<string> {
    const [appVersion, frameworkVersion, platform, osVersion, arch, type] = await Promise.all([
      invoke<string>('plugin:app|version'),
      invoke<string>('plugin:app|framework_version'),
      osInfo('platform'),
      osInfo('version'),
      osInfo('arch'),
      osInfo('os_type'),
    ]);
    const lines: [string, unknown][] = [
      ['App Version:', appVersion],
      [`${FRAMEWORK_NAME} Version:`, frameworkVersion],
      ['OS Platform:', platform],
      ['OS Version:', osVersion],
      ['OS Architecture:', arch],
      ['OS Type:', type],
      ['Last Workspace ID:', readWebStorage(StorageKey.LastWorkspaceId)],
      ['Current Workspace ID:', readWebStorage(StorageKey.WorkspaceId)],
      ['Current Folder ID:', readWebStorage(StorageKey.FolderId)],
      ['UserId:', storedUserId()],
      ['Date:', new Date()],
    ];
    return lines.map(([label, value]) => `${label} ${String(value)}`).join('\n');
  }

  /** Copies the diagnostics to the clipboard; never fails, the outcome goes to the console. */
  async debugOutput(): Promise<void> {
    try {
      const text = await this.debugText();
      await invoke('plugin:clipboard-manager|write_text', { text });
      console.log('Debug information copied to clipboard.');
    } catch (failure) {
      console.error('Failed to copy debug information:', failure);
    }
  }
}

import { EnvironmentProviders, Injectable, inject, provideEnvironmentInitializer } from '@angular/core';

/** Named SVG drawings, registered once at start and cloned into each `zv-icon`. */
@Injectable({ providedIn: 'root' })
export class ZvIconRegistry {
  private readonly sources = new Map<string, string>();
  private readonly parsed = new Map<string, SVGElement>();

  register(icons: Record<string, string>): void {
    for (const [name, svg] of Object.entries(icons)) {
      this.sources.set(name, svg);
      this.parsed.delete(name);
    }
  }

  has(name: string): boolean {
    return this.sources.has(name);
  }

  names(): string[] {
    return [...this.sources.keys()];
  }

  /** A fresh copy of the drawing, or null for a name nobody registered. */
  create(name: string): SVGElement | null {
    let svg = this.parsed.get(name);
    if (!svg) {
      const source = this.sources.get(name);
      if (source === undefined) return null;
      const doc = new DOMParser().parseFromString(source, 'image/svg+xml');
      const root = doc.documentElement;
      if (root.nodeName.toLowerCase() !== 'svg') return null;
      svg = root as unknown as SVGElement;
      this.parsed.set(name, svg);
    }
    return document.importNode(svg, true);
  }
}

/** Registers a set of icons when the application starts. */
export function provideZvIcons(icons: Record<string, string>): EnvironmentProviders {
  return provideEnvironmentInitializer(() => inject(ZvIconRegistry).register(icons));
}

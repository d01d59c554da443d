import { ChangeDetectionStrategy, Component, ElementRef, computed, effect, inject, input } from '@angular/core';

import { ZvIconRegistry } from './icon-registry';

export type ZvSize = 'xsm' | 'sm' | 'md' | 'l' | 'xl' | 'xxl';

const ICON_SIZES: Record<ZvSize, string> = {
  xsm: '0.75rem',
  sm: '1rem',
  md: '1.25rem',
  l: '1.5rem',
  xl: '2rem',
  xxl: '2.5rem',
};

/** A CSS length; plain numbers are pixels. */
export function cssLength(value: string | number | null | undefined): string | null {
  if (value === null || value === undefined || value === '') return null;
  return typeof value === 'number' || /^\d+(\.\d+)?$/.test(value) ? `${value}px` : value;
}

/**
 * A named icon. With `zvFontSize` it is sized by that font size; otherwise by
 * `zvSize`, or by `zvWidth` and `zvHeight`; without any it is 1em square.
 */
@Component({
  selector: 'zv-icon',
  template: '',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    class: 'zv-icon',
    role: 'img',
    'aria-hidden': 'true',
    '[attr.data-icon]': 'zvName()',
    '[style.width]': 'box().width',
    '[style.height]': 'box().height',
    '[style.font-size]': 'box().fontSize',
    '[style.color]': 'zvColor() || null',
  },
})
export class ZvIcon {
  readonly zvName = input<string>('');
  readonly zvSize = input<ZvSize | undefined>(undefined);
  readonly zvWidth = input<string | number | undefined>(undefined);
  readonly zvHeight = input<string | number | undefined>(undefined);
  readonly zvFontSize = input<string | number | undefined>(undefined);
  readonly zvColor = input<string | undefined>(undefined);

  private readonly registry = inject(ZvIconRegistry);
  private readonly host: HTMLElement = inject(ElementRef).nativeElement;

  protected readonly box = computed(() => {
    const fontSize = cssLength(this.zvFontSize());
    if (fontSize) return { width: '1em', height: '1em', fontSize };
    const size = this.zvSize();
    if (size) return { width: ICON_SIZES[size], height: ICON_SIZES[size], fontSize: null };
    const width = cssLength(this.zvWidth());
    const height = cssLength(this.zvHeight());
    return { width: width ?? height ?? '1em', height: height ?? width ?? '1em', fontSize: null };
  });

  constructor() {
    effect(() => {
      const svg = this.registry.create(this.zvName());
      this.host.replaceChildren(...(svg ? [svg] : []));
    });
  }
}

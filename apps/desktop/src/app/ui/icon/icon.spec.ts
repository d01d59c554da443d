import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { PAGE_ICONS, KIT_ICONS } from './icons';
import { ZvIcon } from './icon';
import { ZvIconRegistry, provideZvIcons } from './icon-registry';

// Every name the pages and the kit draw.
const NAMES = [
  'lightning_bolt_outline',
  'dots_horizontal_outline',
  'chevron_down_outline',
  'question_mark_circle_solid',
  'check_circle_solid',
  'pause_outline',
  'play_outline',
  'x_circle_outline',
  'check_circle_outline',
  'exclamation_circle_outline',
  'information_circle_outline',
  'x_solid',
  'arrow_narrow_right_solid',
];

describe('zv-icon', () => {
  beforeEach(() =>
    TestBed.configureTestingModule({
      providers: [provideZonelessChangeDetection(), provideZvIcons(KIT_ICONS), provideZvIcons(PAGE_ICONS)],
    }),
  );

  function draw(inputs: Record<string, unknown>): HTMLElement {
    const fixture = TestBed.createComponent(ZvIcon);
    for (const [name, value] of Object.entries(inputs)) fixture.componentRef.setInput(name, value);
    fixture.detectChanges();
    return fixture.nativeElement;
  }

  it.each(NAMES)('%s is registered and drawn in the current text colour', (name) => {
    expect(TestBed.inject(ZvIconRegistry).has(name)).toBe(true);
    const svg = draw({ zvName: name }).querySelector('svg')!;
    expect(svg).not.toBeNull();
    const box = name.endsWith('_outline') ? '0 0 24 24' : '0 0 20 20';
    expect(svg.getAttribute('viewBox')).toBe(box);
    if (name.endsWith('_outline')) {
      expect(svg.getAttribute('stroke')).toBe('currentColor');
      expect(svg.getAttribute('stroke-width')).toBe('2');
    } else {
      expect(svg.getAttribute('fill')).toBe('currentColor');
    }
  });

  it('draws nothing for an unknown name', () => {
    expect(draw({ zvName: 'rocket_outline' }).children).toHaveLength(0);
  });

  it.each([
    [{ zvFontSize: 25 }, { width: '1em', height: '1em', fontSize: '25px' }],
    [{ zvSize: 'l', zvFontSize: '2rem' }, { width: '1em', height: '1em', fontSize: '2rem' }],
    [{ zvSize: 'l' }, { width: '1.5rem', height: '1.5rem', fontSize: '' }],
    [{ zvWidth: 16, zvHeight: 16 }, { width: '16px', height: '16px', fontSize: '' }],
    [{}, { width: '1em', height: '1em', fontSize: '' }],
  ])('sizes itself from %o', (inputs, size) => {
    const host = draw({ zvName: 'x_solid', ...inputs });
    expect({ width: host.style.width, height: host.style.height, fontSize: host.style.fontSize }).toEqual(size);
  });

  it('takes a colour', () => {
    expect(draw({ zvName: 'x_solid', zvColor: 'var(--basic-400)' }).style.color).toBe('var(--basic-400)');
  });
});

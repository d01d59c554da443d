import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { ZvProgressCircle } from './progress-circle';

describe('zv-progress-circle', () => {
  beforeEach(() => TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] }));

  function draw(inputs: Record<string, unknown>) {
    const fixture = TestBed.createComponent(ZvProgressCircle);
    for (const [name, value] of Object.entries(inputs)) fixture.componentRef.setInput(name, value);
    fixture.detectChanges();
    const host: HTMLElement = fixture.nativeElement;
    return {
      arc: host.querySelector<SVGCircleElement>('.zv-progress-circle__arc')!,
      track: host.querySelector<SVGCircleElement>('.zv-progress-circle__track')!,
    };
  }

  it.each([
    [0, '100'],
    [0.3, '70'],
    [1, '0'],
    [1.5, '0'],
  ])('value %s draws the arc with dash offset %s of a 99-unit path', (value, offset) => {
    const { arc } = draw({ zvProgress: value });
    expect(arc.getAttribute('stroke-dashoffset')).toBe(offset);
    expect(arc.getAttribute('pathLength')).toBe('99');
    expect(arc.getAttribute('stroke-dasharray')).toBe('100');
  });

  it('sizes both circles from the stroke width and takes its colours', () => {
    const { arc, track } = draw({ zvColor: 'var(--basic-50)', zvStrokeColor: 'var(--primary-500)' });
    for (const circle of [arc, track]) {
      expect(circle.getAttribute('r')).toBe('47.5%');
      expect(circle.getAttribute('stroke-width')).toBe('5%');
    }
    expect(arc.style.stroke).toBe('var(--basic-50)');
    expect(track.style.stroke).toBe('var(--primary-500)');
  });
});

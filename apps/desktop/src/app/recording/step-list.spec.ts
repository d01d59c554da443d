import { RecordedStep } from './recorded-step';
import { StepList } from './step-list';

describe('StepList', () => {
  let list: StepList;
  let changed: number[];
  beforeEach(() => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    list = new StepList();
    changed = [];
    list.watch({ stepChanged: (step) => changed.push(step.stepNum), listSet: () => changed.push(-1) });
  });
  afterEach(() => vi.restoreAllMocks());

  it('keeps its counts of undone and missing steps as steps are added, changed and the list set anew', () => {
    list.add({ stepNum: 0, screenshotStatus: 'converting' });
    list.add({ stepNum: 1, screenshotStatus: 'converted', videoStatus: 'converted' });
    expect([list.undone, list.missing()]).toEqual([2, 0]);
    list.replace(0, (step) => ({ ...step, screenshotStatus: 'uploaded' }));
    list.replace(1, (step) => ({ ...step, screenshotStatus: 'uploaded', videoStatus: 'error' }));
    expect([list.undone, list.missing()]).toEqual([0, 1]);
    expect(list.replace(7, (step) => step)).toBeUndefined();
    expect(changed).toEqual([0, 1, 0, 1]);

    const kept: RecordedStep[] = [{ stepNum: 4, screenshotStatus: 'error' }, { stepNum: 5 }];
    list.set(kept);
    expect(list.steps().map((step) => step.stepNum)).toEqual([4, 5]);
    expect([list.undone, list.missing(), list.find(1)]).toEqual([1, 1, undefined]);
    expect(changed.slice(4)).toEqual([4, 5, -1]);
  });

  it('a step whose video was reported before it is added with that video to wait for', () => {
    list.videoBeforeStep(3);
    list.add({ stepNum: 3, screenshotStatus: 'converting' });
    list.add({ stepNum: 4, screenshotStatus: 'converting' });
    expect(list.find(3)?.videoStatus).toBe('converted');
    expect(list.find(4)?.videoStatus).toBeUndefined();
    list.replace(3, (step) => ({ ...step, screenshotStatus: 'uploaded' }));
    expect(list.undone).toBe(2); // its video still to go
  });
});
